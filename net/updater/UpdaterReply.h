// The version check's text parsing, apart from the connection: numbers as the C library's base-0
// reading takes them (decimal, 0x hexadecimal, 0 octal), the user's proxy setting, the status line of
// a reply and the target of a "Location:" line. Replies are untrusted: every function stays inside
// its NUL-terminated input and its output capacities.
#pragma once

#include <cstdint>

// The number at text (blanks and one sign first); *end after its last digit (text itself when there
// is none). Values beyond the 32-bit range are held at its ends.
int32_t updaterReadNumber(const char16_t* text, const char16_t** end);

// "host[:port]": the first item up to ':' is the host (cut to capacity - 1 units); a ':' right after
// it gives the port. No host: false. No port, or one below 1: 80.
bool updaterParseProxy(const char16_t* setting, char16_t* host, uint32_t capacity, int32_t* port);

// The status number of a status line ("HTTP/1.0 404 Not Found" gives 404): the first item is skipped.
int32_t updaterStatusCode(const char16_t* line);

// Whether the line begins with "Location:" (letters without case).
bool updaterIsLocationLine(const char16_t* line);

// The target of a Location line: the host after "://" up to ':' or '/', the port after a ':' (80
// without one) and the path from the following '/' on ("" without one). False, with nothing changed,
// when there is no "://", no host, or the host or path would hold a blank or a control character
// (they go into the next request's lines) or not fit their capacities.
bool updaterParseLocation(const char16_t* line, char16_t* host, uint32_t hostCapacity, int32_t* port,
                          char16_t* path, uint32_t pathCapacity);
