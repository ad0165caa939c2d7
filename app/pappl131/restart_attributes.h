// The saved attributes of jobs that wait across a restart.
#pragma once

#include <string>

// Takes out of the saved attributes (.ipp in the spool folder) of each pending or held job of
// the state file at statePath the attributes that PAPPL makes again when it loads the job,
// so that each is there once.
void RemoveRemadeJobAttributes(const std::string& statePath, const std::string& spool);
