// Administration rights of the Printer Application.
#include "app/admin_access.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/tcp_table.h"

namespace {

// The PAM conversation: the password for every hidden prompt, the user name for the others.
struct Credentials {
    // Borrowed pointers: the strings belong to PamAuthenticate's caller and must outlive the PAM
    // transaction.
    const char* user;
    const char* password;
};

int Converse(int count, const struct pam_message** messages, struct pam_response** replies,
             void* data) {
    auto* credentials = static_cast<Credentials*>(data);
    // PAM frees the array and its strings with free(), so they come from calloc and strdup, not
    // from new. Zeroed entries also give messages that are no prompt, such as notices, the null
    // answer they need.
    auto* answers =
        static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char* text = nullptr;
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) text = credentials->password;
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON) text = credentials->user;
        if (text && !(answers[i].resp = strdup(text))) {
            // On failure PAM takes over nothing, so the answers made so far are released here.
            // Those of plain messages are null, which free() accepts.
            for (int j = 0; j < i; ++j) std::free(answers[j].resp);
            std::free(answers);
            return PAM_BUF_ERR;
        }
    }
    *replies = answers;
    return PAM_SUCCESS;
}

}  // namespace

bool PamAuthenticate(const char* service, const char* user, const char* password) {
    // PAM keeps a pointer to this local through conv. That works because pam_end runs before the
    // function returns.
    Credentials credentials{user, password};
    struct pam_conv conv = {Converse, &credentials};
    pam_handle_t* pam = nullptr;
    int status = pam_start(service, user, &conv, &pam);
    if (status == PAM_SUCCESS) status = pam_authenticate(pam, PAM_SILENT);
    // A correct password is not enough: this step turns away accounts that PAM considers expired
    // or otherwise barred. It runs only after the password was accepted.
    if (status == PAM_SUCCESS) status = pam_acct_mgmt(pam, PAM_SILENT);
    // pam_end wants the last status, so status must not be changed between the calls above and
    // this one.
    if (pam) pam_end(pam, status);
    return status == PAM_SUCCESS;
}

bool BasicCredentials(pappl_client_t* client, std::string& user, std::string& password) {
    const char* field = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
    if (!field || std::strncmp(field, "Basic ", 6) != 0) return false;
    field += 6;
    while (*field == ' ') ++field;
    char decoded[512];
    int length = sizeof(decoded);
    httpDecode64_2(decoded, &length, field);
    // A length equal to the buffer is refused as well, because the terminator written next needs
    // one byte. At most 511 decoded bytes get through.
    if (length <= 0 || length >= static_cast<int>(sizeof(decoded))) return false;
    decoded[length] = '\0';
    // Splits at the first colon, so a password may hold colons: "office:a:b" gives the user
    // "office" and the password "a:b". A user name cannot contain one.
    char* colon = std::strchr(decoded, ':');
    if (!colon) return false;
    *colon = '\0';
    user = decoded;
    password = colon + 1;
    std::memset(decoded, 0, sizeof(decoded));
    return !user.empty();
}

long LoopbackPeerUid(int clientPort, int serverPort) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::FILE* f = std::fopen(table, "r");
        if (!f) continue;
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
        std::fclose(f);
        if (const long uid = TcpTableOwner(text, clientPort, serverPort); uid >= 0) return uid;
    }
    return -1;
}

bool IsAdministrator(uid_t uid, gid_t groupid) {
    if (uid == 0 || uid == getuid()) return true;
    // Without an admin group only the two users accepted above may administer.
    if (groupid == static_cast<gid_t>(-1)) return false;
    struct passwd pw {
    }, *found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown uid is not an error for getpwuid_r: it returns 0 and leaves found null, hence
    // both tests. The strings in pw point into buffer, which must stay alive while pw_name is used
    // below.
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    if (pw.pw_gid == groupid) return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // With more than 64 groups the call fails and sets count to the number needed, so the second
    // try has room. On success count is the number of groups filled in, which bounds the loop
    // below.
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<size_t>(i)] == groupid) return true;
    return false;
}

bool AsksAgainForAdministrator(pappl_client_t* client, const char* group) {
    pappl_job_t* job = papplClientGetJob(client);
    // A non-null group means that an administrator is already being asked for, so there is no
    // second question to announce.
    if (group || !job) return false;
    const char* owner = papplJobGetUsername(job);
    const char* me = papplClientGetUsername(client);
    return owner && (!me || std::strcmp(owner, me) != 0);
}

http_status_t AuthorizeClient(pappl_client_t* client, const char* group, gid_t groupid, void*) {
    pappl_job_t* job = papplClientGetJob(client);
    // Printing is open to everyone; on a job of another user PAPPL asks again, for an
    // administrator, and the request passes (or not) there.
    if (!group) return HTTP_STATUS_CONTINUE;
    // PAPPL asks for an administrator when a job's request does not come from a signed-in
    // owner; the job's own requesting user (the CUPS backend that sent it, say) passes, as
    // it does on a server without authentication.
    if (job) {
        ipp_attribute_t* requester =
            ippFindAttribute(papplClientGetRequest(client), "requesting-user-name", IPP_TAG_NAME);
        const char* owner = papplJobGetUsername(job);
        const char* name = requester ? ippGetString(requester, 0, nullptr) : nullptr;
        if (owner && name && !std::strcmp(owner, name)) return HTTP_STATUS_CONTINUE;
    }
    http_t* http = papplClientGetHTTP(client);
    const http_addr_t* peer = httpGetAddress(http);
    // A local client is identified by the owner of its connection and needs no password. If the
    // owner is not found or may not administer, the request is not refused here but goes on to the
    // sign-in.
    if (peer && httpAddrLocalhost(peer)) {
        const long uid = LoopbackPeerUid(httpAddrPort(const_cast<http_addr_t*>(peer)),
                                         papplSystemGetHostPort(papplClientGetSystem(client)));
        if (uid >= 0 && IsAdministrator(static_cast<uid_t>(uid), groupid))
            return HTTP_STATUS_CONTINUE;
    }
    std::string user, password;
    // Answering 401 rather than 403 lets the client try again with a user name and password.
    if (!BasicCredentials(client, user, password)) return HTTP_STATUS_UNAUTHORIZED;
    const bool good = PamAuthenticate("cups", user.c_str(), password.c_str());
    password.assign(password.size(), '\0');
    if (!good) {
        papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Sign-in of \"%s\" failed.", user.c_str());
        return HTTP_STATUS_UNAUTHORIZED;
    }
    struct passwd pw {
    }, *found = nullptr;
    std::vector<char> buffer(16384);
    // PAM has confirmed who the user is, not what they may do. The name is turned into a uid here
    // so that IsAdministrator can decide; a name without a passwd entry is refused too.
    if (getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !IsAdministrator(pw.pw_uid, groupid)) {
        papplLogClient(client, PAPPL_LOGLEVEL_WARN, "\"%s\" may not administer the server.",
                       user.c_str());
        return HTTP_STATUS_FORBIDDEN;
    }
    // Set only after both checks, so a failed sign-in leaves no name on the client. Requests
    // passed earlier, by job owner or by local connection, do not reach this line.
    papplClientSetUsername(client, user.c_str());
    return HTTP_STATUS_CONTINUE;
}

void RestrictCommandSocket(const std::string& path, gid_t groupid) {
    // The group gets access only after chown has really given it the socket. If the server is not
    // root, there is no group or chown fails, the mode is 0700, so whatever group the file has
    // gains nothing.
    if (getuid() == 0 && groupid != static_cast<gid_t>(-1) && chown(path.c_str(), 0, groupid) == 0)
        chmod(path.c_str(), 0770);
    else
        chmod(path.c_str(), 0700);
}
