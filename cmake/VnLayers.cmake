# The layers and what each may include.
#
#   demo -> lib -> drivers -> platform -> machine
#
# The system (demo, lib, drivers) reaches the machine only through the
# platform layer; driver files see the driver ABI header and the chips'
# register maps, nothing else. Tools, tests and benchmarks are outside the
# layers and see every folder (their own CMakeLists.txt say so).
#
# Every project include names its folder ("machine/machine.h",
# "lib/varnek.h"). Each folder gets an include tree in the build folder,
# include/<tree>/<folder>, a symbolic link to the source folder, and each
# layer target publishes only its own tree. A target therefore sees its own
# folder and the folders of the targets it links publicly, so the links
# between targets are the whole rule: an include of any other folder fails
# with "No such file or directory". (A quoted include looks in the including
# file's own folder first; no source folder holds a folder of another layer,
# so that finds nothing either.)
set(VN_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)

# vn_include_tree(<tree> <path>...): include/<tree>/<path> links to the
# source's <path>, a folder or a single header. The source need not exist
# yet: the link works once it does.
function(vn_include_tree tree)
  foreach(path ${ARGN})
    set(link ${VN_INCLUDE_ROOT}/${tree}/${path})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${link} SYMBOLIC)
  endforeach()
endfunction()

# vn_chips: the chips' register maps (chips/), plain C headers for the
# machine, the platform, the library, the loader and the driver files.
vn_include_tree(chips chips)
add_library(vn_chips INTERFACE)
target_include_directories(vn_chips INTERFACE ${VN_INCLUDE_ROOT}/chips)

# vn_driver_abi: the one header shared with the driver files,
# drivers/driver_abi.h, without the rest of drivers/. The machine calls the
# interrupt handlers that driver files install through it.
vn_include_tree(driver_abi drivers/driver_abi.h)
add_library(vn_driver_abi INTERFACE)
target_include_directories(vn_driver_abi INTERFACE ${VN_INCLUDE_ROOT}/driver_abi)

# The driver files' tree: their own folder, the driver ABI header and the
# register maps (cmake/VnDrivers.cmake compiles them with it).
vn_include_tree(driverfiles driverfiles drivers/driver_abi.h chips)
set(VN_DRIVERFILES_INCLUDE_DIR ${VN_INCLUDE_ROOT}/driverfiles)

# The layers' own trees; the targets that publish them are made in each
# folder's CMakeLists.txt.
foreach(layer machine platform drivers lib demo)
  vn_include_tree(${layer} ${layer})
endforeach()
