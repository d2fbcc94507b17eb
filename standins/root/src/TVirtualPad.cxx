/*
 * Defines the process-wide current pad, null until one is set.
 */
#include "TVirtualPad.h"

TVirtualPad* gPad = nullptr;
