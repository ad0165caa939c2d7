// Who may change the server: root and the members of the admin group (lpadmin), as with
// CUPS. Printing, and each user's own jobs, stay open to everyone.
#pragma once

#include <pappl/pappl.h>

#include <string>

// PAPPL's authentication callback. Requests for the printers (group NULL) and requests on a
// job by the user who submitted it pass. Requests for administration pass for a client on
// this machine whose connection belongs to root or to a member of the group, and for a
// client that signs in with HTTP Basic as such a user (PAM service "cups"); the others get
// 401, or 403 once signed in.
http_status_t AuthorizeClient(pappl_client_t* client, const char* group, gid_t groupid, void* data);

// Whether PAPPL, on this request for the printers (group NULL), asks once more, for an
// administrator: a request on a job of another user than the signed-in one.
bool AsksAgainForAdministrator(pappl_client_t* client, const char* group);

// The user and password of the request's "Authorization: Basic" field; false without one.
bool BasicCredentials(pappl_client_t* client, std::string& user, std::string& password);

// Whether PAM's service takes the user's password (and the account).
bool PamAuthenticate(const char* service, const char* user, const char* password);

// The uid that owns the client end of a loopback TCP connection from clientPort to
// serverPort, from /proc/net/tcp and tcp6; -1 when none is found.
long LoopbackPeerUid(int clientPort, int serverPort);

// Whether the user may administer: uid 0, the server's own user, or a member of groupid.
bool IsAdministrator(uid_t uid, gid_t groupid);

// Makes the command socket of the server (which libcups creates readable and writable by
// everyone) the server user's and the admin group's only.
void RestrictCommandSocket(const std::string& path, gid_t groupid);
