// Jobs held until a time are released when that time comes, and not before.
#pragma once

#include <pappl/pappl.h>

// Adds the timer that releases the held jobs whose time has come.
void ReleaseHeldJobsOnTime(pappl_system_t* system);
