// The macOS <xlocale.h> for the core's macOS check: glibc's locale functions, and the
// declarations of the locale-taking printf and scanf forms that macOS has and glibc has not,
// which libc++ calls on Apple targets. Declarations only: the check compiles, it never links.
#pragma once

#include <ctype.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

// glibc also defines the <ctype.h> forms as macros that read the locale's fields; libc++ passes
// macOS's C locale, a null locale_t, which those macros cannot take. The functions stay declared.
#undef isalnum_l
#undef isalpha_l
#undef isblank_l
#undef iscntrl_l
#undef isdigit_l
#undef isgraph_l
#undef islower_l
#undef isprint_l
#undef ispunct_l
#undef isspace_l
#undef isupper_l
#undef isxdigit_l
#undef tolower_l
#undef toupper_l

#ifdef __cplusplus
extern "C" {
#endif
int snprintf_l(char*, size_t, locale_t, const char*, ...);
int asprintf_l(char**, locale_t, const char*, ...);
int sscanf_l(const char*, locale_t, const char*, ...);
#ifdef __cplusplus
}
#endif
