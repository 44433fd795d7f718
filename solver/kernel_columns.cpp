#include "kernel_columns.h"
