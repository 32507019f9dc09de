#include "features/subscription/domain/sub_parser.h"
