#pragma once
// The settings table TINI lives with the data layer, where the framework's
// settings routines share its statements.
#include "framework/data/dictionary/tini.h"
