#include "features/subscription/domain/deep_link.h"
