// The checks every request passes before PAPPL makes a job of it or acts on it, and then the
// authorisation: one gate, installed as PAPPL's authentication callback in every mode.
#pragma once

#include <pappl/pappl.h>

// Installs the gate. authService: the PAM service of -o auth-service=..., or nullptr for the
// app's own rule (root and the admin group administer; printing is open to everyone).
void InstallRequestGate(pappl_system_t* system, const char* authService);

// Reads what is left of the request's document, as PAPPL does before it answers, so that the
// client hears the answer and the connection can carry its next request.
void ReadRestOfDocument(pappl_client_t* client);

// Sends the IPP response the client has now (its status set with papplClientRespondIPP),
// after reading the rest of the request's document. PAPPL then goes on with the request, finds the
// answer sent, and sends nothing more: the caller leaves PAPPL nothing harmful to do.
void AnswerBeforePappl(pappl_client_t* client);
