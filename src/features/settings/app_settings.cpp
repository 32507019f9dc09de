#include "features/settings/app_settings.h"
