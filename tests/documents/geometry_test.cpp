#include "documents/markupgeometry.h"
#include "documents/markuplayout.h"

#include <gtest/gtest.h>

using namespace kelvaro;
