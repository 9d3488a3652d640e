// The argument scanner: takes options out of an argument vector by name.
// It prints nothing and ends nothing; every outcome is a result code.
// Entries 1 to count - 1 are the arguments; entry 0 is never touched.
#pragma once

#include <cstdint>

// Index of the first option argument ('-' or '/') whose text after the prefix
// begins with `name` (so -bx and -b- both match "b"), or -1.
int16_t find_option(int16_t count, char **argv, const char *name);

// Removes entry `index` (1 <= index < count), closing the gap.
void remove_argument(int16_t &count, char **argv, int16_t index);

// 1: the first match is exactly the switch `name` and has been removed;
// 0: otherwise, nothing changed. Only the first match counts: a longer
// option that begins with the name hides an exact one later in the vector,
// which is why callers ask for "b-" before "b".
int16_t take_switch(int16_t &count, char **argv, const char *name);

// The value operations: 1 taken (value written), 0 not given, -1 given but
// the value is missing or malformed (the option has been removed). The value
// follows the name in the same word (-n2) or is the next word (-n 2),
// whatever that word begins with. A string
// value points into the argument's text. A signed value is '-' or a digit,
// then digits (a lone '-' is 0); an unsigned one is digits only (an empty
// separate value passes as 0). Both are taken modulo 65536 into 16 bits, so
// 65535 is stored as -1 and 65536 as 0.
int16_t take_string_option(int16_t &count, char **argv, const char *name,
                           const char **value);
int16_t take_signed_option(int16_t &count, char **argv, const char *name,
                           int16_t *value);
int16_t take_unsigned_option(int16_t &count, char **argv, const char *name,
                             int16_t *value);

// Index of the next unclaimed option argument after `after`, or 0. A '/'
// word is always one; a '-' word unless only digits follow (a lone - and -5
// are words for the caller).
int16_t find_unknown_option(int16_t count, char **argv, int16_t after);
