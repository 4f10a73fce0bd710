// The entry of programs linked with vn_platform. The link option
// --wrap=main (vn_platform's interface) sends the C runtime's call of main
// through the platform first, once every static object of the program is
// built: there the start-up object (vn_startup), when the program has it,
// boots the machine.
#ifndef VARNEK_PLATFORM_MAIN_HOOK_H
#define VARNEK_PLATFORM_MAIN_HOOK_H

// Defined by the start-up object; a program without it runs main directly.
void PlatformBeforeMain();

#endif  // VARNEK_PLATFORM_MAIN_HOOK_H
