// The fake platform's process and working directory: the start-up step, the
// directory lock and the create refusal answer what the test set, and each
// call is recorded.
#include <string>
#include <vector>

#include "fake/fake_internal.h"
#include "fake/fake_platform.h"
#include "platform/platform.h"

namespace fake {
namespace {

struct ProcessState {
    bool prepareFails = false;
    DirLock lock = DirLock::Held;
    std::string lockFailure;
    std::string refusal;
    std::string refusedName;         // empty: every name
    std::vector<std::string> calls;  // one entry per call, in order
};

// Never destroyed, like the other parts of the fake.
ProcessState& state() {
    static ProcessState* s = new ProcessState;
    return *s;
}

}  // namespace

void fail_prepare() { state().prepareFails = true; }

void set_dir_lock(DirLock answer, const std::string& failure) {
    state().lock = answer;
    state().lockFailure = failure;
}

void set_create_refusal(const std::string& reason, const std::string& name) {
    state().refusal = reason;
    state().refusedName = name;
}

const std::vector<std::string>& process_calls() { return state().calls; }

namespace detail {
void reset_process() {
    state() = ProcessState{};
    forget_created();
}
}  // namespace detail

}  // namespace fake

bool process_prepare() {
    fake::state().calls.push_back("prepare");
    if (fake::state().prepareFails) fake::detail::note_error("Bad file descriptor");
    return !fake::state().prepareFails;
}

DirLock dir_lock(const char* path) {
    fake::state().calls.push_back(std::string("lock ") + path);
    if (fake::state().lock == DirLock::Unavailable) fake::detail::note_error(fake::state().lockFailure);
    return fake::state().lock;
}

bool create_possible(const char* name) {
    fake::state().calls.push_back(std::string("refusal ") + name);
    if (fake::state().refusal.empty()) return true;
    if (!fake::state().refusedName.empty() && fake::state().refusedName != name) return true;
    fake::detail::note_error(fake::state().refusal);
    return false;
}
