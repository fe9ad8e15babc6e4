#include <gtest/gtest.h>

#include "functions/testbook.h"
