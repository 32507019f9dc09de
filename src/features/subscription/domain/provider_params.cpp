#include "features/subscription/domain/provider_params.h"
