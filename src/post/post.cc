// kwibbler-post: a run from the arguments to the stored messages, in the
// order that keeps the base untouched by bad input.
#include "post/post.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "msgbase/msgid_serial.h"
#include "post/post_internal.h"

namespace kw {

namespace {

post_detail::Env ProcessEnv() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

}  // namespace

// Everything that can be checked without the base is checked before it is
// opened, so that bad input leaves it untouched.
int RunPost(const std::vector<std::string>& args, const PostIo& io) {
  using namespace post_detail;
  Reporter report(io.err);
  if (args.empty()) return report.Fail(kPostBadInput, kUsage);
  const Env env = io.env ? io.env : ProcessEnv();
  Options o;
  std::string bad = ParseArgs(args, o);
  if (bad == "?")
    return report.Fail(kPostBadInput, "Try 'kwibbler-post --help' for more information.");
  if (bad.empty() && (o.help || o.version)) return PrintHelpOrVersion(o, io.out, report);
  if (bad.empty()) bad = CheckOptions(o);
  if (!bad.empty()) return report.Fail(kPostBadInput, bad);

  bool echo = false;
  bad = ResolveArea(o, env, echo);
  if (!bad.empty()) return report.Fail(kPostBaseError, bad);
  bad = CheckBaseId(o);
  std::vector<Body> bodies;
  if (bad.empty()) bad = ReadBodies(o, io.stdin_fd, bodies);
  if (!bad.empty()) return report.Fail(kPostBadInput, bad);

  EchoTossLog toss_log;
  const bool tell_tosser = echo && o.echotoss.has_value();
  if (tell_tosser) {
    bad = toss_log.Open(*o.echotoss);
    if (!bad.empty()) return report.Fail(kPostBaseError, bad);
  }
  const std::string state = o.msgid_state ? *o.msgid_state : DefaultMsgIdStateFile(env);
  SetMsgIdStateFile(state);

  std::unique_ptr<MessageBase> base;
  // No place for the state at all (no $HOME): said like a state file that
  // cannot be used.
  int state_errno = state.empty() ? ENOENT : 0;
  bad = OpenForPosting(o, base);
  if (bad.empty()) bad = StoreMessages(o, bodies, base, state_errno);
  if (bad.empty()) bad = CloseAfterPosting(*base);
  SetMsgIdStateFile("");
  if (state_errno != 0) {
    report.Fail(kPostOk, "MSGID state " + (state.empty() ? std::string("(no $HOME)") : state) +
                             " - " + std::strerror(state_errno) +
                             "; serials kept apart by the clock alone");
  }
  if (!bad.empty()) return report.Fail(kPostBaseError, o.base_id + " - " + bad);
  if (tell_tosser) {
    bad = toss_log.Append(o.area);
    if (!bad.empty()) return report.Fail(kPostBaseError, bad);
  }
  return kPostOk;
}

}  // namespace kw
