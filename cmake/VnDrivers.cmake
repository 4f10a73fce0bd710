# Driver files: freestanding PE32 DLLs made with the i686 mingw-w64 cross
# compiler, with no C runtime, no entry point and no imports. The loader gives
# uninitialised data no memory, so every static object lives in initialised
# data, and each file is checked after linking (cmake/check_driver.sh).
# Driver sources see only driverfiles/, the driver ABI header and chips/
# (the tree VN_DRIVERFILES_INCLUDE_DIR of cmake/VnLayers.cmake).

find_program(VN_MINGW_CC i686-w64-mingw32-gcc REQUIRED)
find_program(VN_MINGW_OBJDUMP i686-w64-mingw32-objdump REQUIRED)

set(VN_DRIVER_CFLAGS
    -std=c11 -O2 -Wall -Wextra -Werror -ffreestanding -fno-builtin -nostdlib
    -fno-zero-initialized-in-bss -fno-asynchronous-unwind-tables
    -fno-stack-protector -mno-stack-arg-probe -march=i686
    -I${VN_DRIVERFILES_INCLUDE_DIR})
set(VN_DRIVER_LDFLAGS
    -shared -nostdlib -Wl,-e,0 -Wl,--enable-reloc-section
    -Wl,--no-insert-timestamp -Wl,--disable-auto-import)

# The runtime that every driver file of ours compiles in
# (driverfiles/common/driver_runtime.h): add it to SOURCES.
set(VN_DRIVER_RUNTIME ${PROJECT_SOURCE_DIR}/driverfiles/common/driver_runtime.c)

# vn_add_driver(<target> OUTPUT <file.drv> SOURCES <c files...> [DEPENDS ...]
#               [DEFINES NAME=VALUE...])
# Builds build/bin/<file.drv> and checks it. The objects are the target's
# own, so that two driver files can be built from one source with other
# DEFINES.
function(vn_add_driver target)
  cmake_parse_arguments(D "" "OUTPUT" "SOURCES;DEPENDS;DEFINES" ${ARGN})
  set(defines)
  foreach(define ${D_DEFINES})
    list(APPEND defines -D${define})
  endforeach()
  set(objects)
  foreach(src ${D_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(stem ${src} NAME_WE)
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${VN_MINGW_CC} ${VN_DRIVER_CFLAGS} ${defines} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs} ${D_DEPENDS}
      DEPFILE ${obj}.d
      COMMENT "Compiling driver source ${src}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(out ${VN_BIN_DIR}/${D_OUTPUT})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VN_BIN_DIR}
    COMMAND ${VN_MINGW_CC} ${VN_DRIVER_LDFLAGS} -o ${out} ${objects} -lgcc
    COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/check_driver.sh ${VN_MINGW_OBJDUMP} ${out}
    DEPENDS ${objects} ${PROJECT_SOURCE_DIR}/cmake/check_driver.sh
    COMMENT "Linking and checking driver file ${D_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
  set_target_properties(${target} PROPERTIES VN_DRIVER_FILE ${out})
endfunction()
