#pragma once
// Validators for the answer every reader polls: a reader that sends back the tag of the answer it
// holds (If-None-Match) hears 304 and no body while nothing in it changed, so a poll that brings
// nothing new costs neither side a parse.
#include <string>
#include <string_view>

namespace varnel::service {

// A weak tag (W/"<16 hex digits>") of `content`: equal contents give equal tags, in any run of
// the service, and a change anywhere gives another tag. Weak, because the answers it stands for
// may differ in what no reader compares (the instant they were made).
std::string weakEntityTag(std::string_view content);

// Whether an If-None-Match header value names `tag` (weak comparison: W/ is ignored on both
// sides), or is "*". A malformed list matches nothing, so it only ever costs a full answer.
bool ifNoneMatchHits(std::string_view header, std::string_view tag);

} // namespace varnel::service
