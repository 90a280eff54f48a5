#pragma once
// `varnel-service demo [--fast]`: plays a scripted stretch of several chats into a running service,
// through the real hook and status-line commands, so the dashboard comes alive without Claude Code.
namespace varnel::service {

int runDemo(int argc, char **argv);

} // namespace varnel::service
