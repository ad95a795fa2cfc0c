// Forwarding header: args.h now lives in bind/support/calls/args.h. Kept only while
// the quote record headers (bind/quote/directrecord.h, tickrecords.h) still
// name the old path; delete it once they include the new one.
#pragma once

#include "bind/support/calls/args.h"
