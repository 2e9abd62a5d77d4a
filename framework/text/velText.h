// UTF-16 text helpers over NUL-terminated char16_t strings, the framework's formatter and a small
// tokenizer for key=value items and space-separated texts.
//
// Capacities count UTF-16 units including the terminator (byte capacities say so). Surrogate pairs
// get no special treatment. Case folding covers ASCII A-Z and full-width Ａ-Ｚ only.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Copies the source, cut so that the terminator fits. Result: the source's terminator when copied
// whole, null when cut; with a capacity below 2 the destination gets the empty string (nothing at
// all with capacity 0) and the result is the source's start.
const char16_t* velTextCopy(const char16_t* source, char16_t* destination, uint32_t capacity);
// Appends the text to the destination (total capacity given), cut to fit.
void velTextAppend(char16_t* destination, uint32_t capacity, const char16_t* text);
// A heap copy (free with free()).
char16_t* velTextDuplicate(const char16_t* text);
bool velTextIsEqual(const char16_t* a, const char16_t* b);
// Compares at most n units after case folding.
bool velTextIsEqualNoCase(const char16_t* a, const char16_t* b, uint32_t n);
void velTextToLower(char16_t* text);
char16_t velTextFoldUnit(char16_t unit);
uint32_t velTextLength(const char16_t* text);

bool velTextIsDigit(char16_t unit);
bool velTextIsSpace(char16_t unit);
bool velTextIsControl(char16_t unit);

// UTF-16 to UTF-8 (at most 3 bytes per unit). Result: bytes written (or needed with a null
// destination), terminator excluded. unitsConverted may be null.
uint32_t velTextToUtf8(char* destination, uint32_t byteCapacity, const char16_t* source,
                       uint32_t* unitsConverted);
// UTF-8 to UTF-16 (4-byte sequences become '?'). Result: units written (or needed with a null
// destination), terminator excluded. bytesConsumed may be null.
uint32_t velTextFromUtf8(char16_t* destination, uint32_t capacity, const char* source,
                         uint32_t* bytesConsumed);

// printf-style formatting with the platform's conventions: %s a byte string in the multibyte code
// page (Shift-JIS), %ls/%S a UTF-16 string, %c a byte, %lc/%C a UTF-16 unit, %d/%i/%u/%x/%X/%o as
// 32-bit (also with l), %I64d/%lld 64-bit, %hd 16-bit, %zd/%Id pointer-sized, %f/%e/%g/%a doubles,
// %p a pointer, %% a percent sign; flags - + space # 0, width and precision (also *).
// The result fits whole or comes out empty, never cut. Safe from any thread.
void velTextFormat(char16_t* destination, uint32_t capacity, const char16_t* format, ...);
void velTextFormatV(char16_t* destination, uint32_t capacity, const char16_t* format, va_list args);

// Tokenizer. A stop set is a NUL-terminated string of units that end a token outside quotes, or null.
// The first unit that is neither space nor control; line ends and the terminator are not skipped.
const char16_t* velTextSkipSpace(const char16_t* text);
// Reads one token into the destination (may be null with capacity 0); returns the unit that ended it.
const char16_t* velTextReadToken(const char16_t* text, const char16_t* stopSet, char16_t* destination,
                                 uint32_t capacity, bool keyMode);
// Skips one item (key, or key = value) and the space after it.
const char16_t* velTextSkipItem(const char16_t* text, const char16_t* stopSet);
// Reads an item's key and skips its value; returns the position just after the item.
const char16_t* velTextReadItemKey(uint32_t capacity, char16_t* destination, const char16_t* text,
                                   const char16_t* stopSet);
