#pragma once

// The Windows SDK's EventToken.h, which WebView2.h includes and mingw-w64 does not ship: the one
// type it declares, with the SDK's layout (a 64-bit value that names an event registration).

typedef struct EventRegistrationToken {
    __int64 value;
} EventRegistrationToken;
