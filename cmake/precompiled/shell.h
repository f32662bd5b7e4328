#pragma once
// The core's headers and GTK's and WebKitGTK's, which the window's files, the program's main
// and the benchmarks read.
#include "core.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
