#include "features/subscription/domain/server.h"
