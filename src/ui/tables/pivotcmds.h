#pragma once
// The full-screen program's pivot commands (pivotcmds.cpp). What they offer to other features, the pivot editor
// opened over a pivot just made among them, is declared in the feature's public header.

#include "ui/tables/tables.h"
