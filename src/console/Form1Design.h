// The main window's stored design.
#pragma once

#include "FormDesign.h"

extern const FormDesign FORM1_DESIGN;
