/* The firmware version in every installed program, where strings(1) and the package show it:
 * kept although nothing refers to it, also by a link that drops unreferenced sections. */
#include "hivo_version.h"

__attribute__((used, retain)) static const char hivo_version_tag[] = HIVO_VERSION_TEXT;
