#pragma once
// WinHTTP's interface over libcurl: types, constants, error codes and calls.
#include "winhttp/Constants.h"
#include "winhttp/Errors.h"
#include "winhttp/Functions.h"
#include "winhttp/Types.h"
