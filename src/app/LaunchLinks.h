#pragma once

#include <QStringList>

// The chat links a start of Varnel is given on its command line: the desktop opens Varnel's own
// links ("varnel-focus", from a banner, the dashboard page in a browser, a terminal) by running
// "varnel <link>". Only links of the own scheme count, in the order given; anything else is not
// ours to open (another scheme could send the user anywhere) and goes to `ignored` when asked.
//
// The same rule applies to links a later start hands to the running Varnel: whatever reaches
// it over the session bus is filtered here again before anything is opened.
QStringList launchLinks(const QStringList &arguments, QStringList *ignored = nullptr);
