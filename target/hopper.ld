/* hopper: the application placed at 0x1000 above the boot loader. */
INCLUDE tm4c123_app_1000.ld
