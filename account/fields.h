// What the lobby server takes as an account name, checked before anything is
// sent: a blank would shift every field of the LOGIN line, and a name longer
// than a user record holds would never be found as mine afterwards.
#pragma once

// Null when the name is fine, else why not, in words for the user.
const char* account_name_problem(const char* name);
// Null when the e-mail address can go into a REGISTER line, else why not.
const char* email_problem(const char* email);
