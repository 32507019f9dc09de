#include "features/vpn/config_builder.h"
