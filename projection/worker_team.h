// The projection's team is the platform's (workers.h), under the names the
// projection code has always used.
#pragma once

#include "workers.h"

namespace orbenza::projection {

using orbenza::default_team_size;
using orbenza::WorkerTeam;

}  // namespace orbenza::projection
