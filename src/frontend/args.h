// The argument scanner: takes options out of an argument vector by name.
// It prints nothing and ends nothing; every outcome is a result code.
// Entries 1 to count - 1 are the arguments; entry 0 is never touched.
#pragma once

#include <cstdint>

// Index of the first option argument ('-' or '/') whose text after the prefix
// begins with `name`, or -1.
int16_t find_option(int16_t count, char** argv, const char* name);

// Removes entry `index` (1 <= index < count), closing the gap.
void remove_argument(int16_t& count, char** argv, int16_t index);

// 1: the first match is exactly the switch `name` and has been removed;
// 0: otherwise, nothing changed.
int16_t take_switch(int16_t& count, char** argv, const char* name);

// The value operations: 1 taken (value written), 0 not given, -1 given but
// the value is missing or malformed (the option has been removed).
int16_t take_string_option(int16_t& count, char** argv, const char* name,
                           const char** value);
int16_t take_signed_option(int16_t& count, char** argv, const char* name,
                           int16_t* value);
int16_t take_unsigned_option(int16_t& count, char** argv, const char* name,
                             int16_t* value);

// Index of the next unclaimed option argument after `after`, or 0.
int16_t find_unknown_option(int16_t count, char** argv, int16_t after);
