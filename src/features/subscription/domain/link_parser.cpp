#include "features/subscription/domain/link_parser.h"
