// The records of a cycle profile and of a memory profile, as read from their
// files and never changed afterwards.
#pragma once

#include "dad_package/memory_profile.hpp"
#include "dad_package/profile_report.hpp"
