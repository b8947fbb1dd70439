/*
 * Exchanges clipboard data with other X clients through the CLIPBOARD selection, with the window
 * system's helper window as owner and requestor. While this object owns the selection, its data
 * sits in a map keyed by target name: Take starts an empty map, Put fills it and Handle serves it
 * to clients that ask. While another client owns it, reads go through Convert, which blocks until
 * the answer or a timeout. A change of ownership or data moves a sequence number, so callers can
 * notice it.
 */
#include "platform/ui/X11Clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>

#include "platform/ui/X11WindowSystem.h"

namespace ui {

using XWindow = ::Window;

namespace {

constexpr char kProperty[] = "UI_CLIPBOARD_TRANSFER";
constexpr auto kAnswerTimeout = std::chrono::seconds(1);

}  // namespace

X11Clipboard::X11Clipboard(X11WindowSystem& system) : m_system(system) {}

X11Clipboard::~X11Clipboard() {
  // Gives the selection up on the server, so m_system and its display must still be alive here.
  // The m_lost callback is not run.
  if (m_owner)
    XSetSelectionOwner(m_system.m_display, m_system.Intern("CLIPBOARD"), None, CurrentTime);
}

uint32_t X11Clipboard::Sequence() {
  // Changes made by other owners are not tracked here, so without ownership each call reports a
  // new number, meaning the content may have changed. While owning, two calls with no Put between
  // them return the same number.
  if (!m_owner) ++m_sequence;
  return m_sequence;
}

bool X11Clipboard::Take() {
  Display* dpy = m_system.m_display;
  const ::Atom clipboard = m_system.Intern("CLIPBOARD");
  // Taking it again while owning it empties it: the owner hears that, as from anyone else.
  if (m_owner) Lose();
  // The time of the last event is the request's time; ICCCM asks for a real one.
  const unsigned long time = m_system.m_lastTime ? m_system.m_lastTime : CurrentTime;
  XSetSelectionOwner(dpy, clipboard, m_system.m_helper, time);
  // The server ignores a request whose time is older than the last ownership change, and
  // XSetSelectionOwner does not report that, so the owner is read back.
  if (XGetSelectionOwner(dpy, clipboard) != m_system.m_helper) return false;
  m_owner = true;
  // Kept to answer TIMESTAMP and to turn away requests dated before this ownership.
  m_ownedSince = time;
  m_data.clear();
  ++m_sequence;
  return true;
}

bool X11Clipboard::Put(const std::string& target, std::vector<uint8_t> data) {
  // Data can be added only after a successful Take; a second Put for the same target replaces the
  // first.
  if (!m_owner || target.empty()) return false;
  m_data[target] = std::move(data);
  ++m_sequence;
  return true;
}

void X11Clipboard::Lose() {
  m_owner = false;
  m_data.clear();
  ++m_sequence;
  // Runs last, so the callback already sees the ownership gone and the data cleared.
  if (m_lost) m_lost();
}

std::vector<std::string> X11Clipboard::Targets() {
  std::vector<std::string> targets;
  // Own data is read straight from the map. Convert would time out on it, because its wait picks
  // out only SelectionNotify and would leave our own SelectionRequest unanswered.
  if (m_owner) {
    for (const auto& entry : m_data) targets.push_back(entry.first);
    return targets;
  }
  const auto list = Convert(m_system.Intern("TARGETS"));
  if (!list || list->size() % sizeof(long) != 0) return targets;
  const auto* atoms = reinterpret_cast<const long*>(list->data());
  for (size_t i = 0; i < list->size() / sizeof(long); ++i) {
    char* name = XGetAtomName(m_system.m_display, ::Atom(atoms[i]));
    if (!name) continue;
    // These two describe the selection itself rather than a format of its data.
    if (std::string(name) != "TARGETS" && std::string(name) != "TIMESTAMP") targets.push_back(name);
    XFree(name);
  }
  return targets;
}

std::optional<std::vector<uint8_t>> X11Clipboard::Get(const std::string& target) {
  if (m_owner) {
    const auto found = m_data.find(target);
    // An empty entry reads the same as a missing one.
    if (found == m_data.end() || found->second.empty()) return std::nullopt;
    return found->second;
  }
  return Convert(m_system.Intern(target.c_str()));
}

std::optional<std::vector<uint8_t>> X11Clipboard::Convert(unsigned long target) {
  Display* dpy = m_system.m_display;
  const ::Atom property = m_system.Intern(kProperty);
  const XWindow helper = m_system.m_helper;
  XConvertSelection(dpy, m_system.Intern("CLIPBOARD"), target, property, helper,
                    m_system.m_lastTime ? m_system.m_lastTime : CurrentTime);
  XFlush(dpy);
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  XEvent event;
  for (;;) {
    // Takes only this event type for the helper window; other events stay queued for the event
    // loop.
    if (XCheckTypedWindowEvent(dpy, helper, SelectionNotify, &event)) {
      // A late answer to an earlier request that timed out is for another target: dropped.
      // Its property is left alone: this request's answer may already be in it.
      if (event.xselection.selection == m_system.Intern("CLIPBOARD") &&
          event.xselection.target == target) {
        break;
      }
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    // The result is not needed: after data, a signal or a timeout, the loop checks the queue and
    // the deadline again.
    poll(&fd, 1, int(left.count()));
  }
  // The owner refused, or there is no owner.
  if (event.xselection.property == None) return std::nullopt;
  ::Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is in 32-bit units, so up to 64 MiB is read; True deletes the property once it has
  // been read to its end.
  if (XGetWindowProperty(dpy, helper, property, 0, 1 << 24, True, AnyPropertyType, &type, &format,
                         &items, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> result;
  // An INCR answer (data in pieces) is not taken.
  if (data && type != m_system.Intern("INCR")) {
    // Xlib returns format 32 items as longs, whatever their width: 3 atoms take 24 bytes where
    // long has 8.
    const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
    result.emplace(data, data + items * unit);
  }
  if (data) XFree(data);
  return result;
}

void X11Clipboard::Handle(XEvent& event) {
  Display* dpy = m_system.m_display;
  if (event.type == SelectionClear) {
    if (m_owner && event.xselectionclear.selection == m_system.Intern("CLIPBOARD")) Lose();
    return;
  }
  if (event.type != SelectionRequest) return;
  const XSelectionRequestEvent& request = event.xselectionrequest;
  XSelectionEvent answer{};
  answer.type = SelectionNotify;
  answer.display = dpy;
  answer.requestor = request.requestor;
  answer.selection = request.selection;
  answer.target = request.target;
  answer.time = request.time;
  // Stands for a refusal until a branch below has stored the data.
  answer.property = None;
  // An old client names no property: the target's name stands in.
  const ::Atom property = request.property == None ? request.target : request.property;
  // A request dated before the ownership began was meant for the previous owner; CurrentTime
  // carries no date and is accepted.
  const bool ours = m_owner && request.selection == m_system.Intern("CLIPBOARD") &&
                    (request.time == CurrentTime || request.time >= m_ownedSince);
  if (ours && request.target == m_system.Intern("TARGETS")) {
    std::vector<long> atoms = {long(m_system.Intern("TARGETS")),
                               long(m_system.Intern("TIMESTAMP"))};
    for (const auto& entry : m_data) atoms.push_back(long(m_system.Intern(entry.first.c_str())));
    XChangeProperty(dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
    answer.property = property;
  } else if (ours && request.target == m_system.Intern("TIMESTAMP")) {
    const long time = long(m_ownedSince);
    XChangeProperty(dpy, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&time), 1);
    answer.property = property;
  } else if (ours) {
    char* name = XGetAtomName(dpy, request.target);
    const auto found = name ? m_data.find(name) : m_data.end();
    if (name) XFree(name);
    // One property carries at most the server's request size (less the request's header).
    const size_t limit = size_t(XMaxRequestSize(dpy)) * 4 - 64;
    // XMaxRequestSize counts 4-byte units, so 65535 gives a limit of 262076 bytes; larger data is
    // refused, not sent in pieces.
    if (found != m_data.end() && !found->second.empty() && found->second.size() <= limit) {
      XChangeProperty(dpy, request.requestor, property, request.target, 8, PropModeReplace,
                      found->second.data(), int(found->second.size()));
      answer.property = property;
    }
  }
  // Sent for refusals too, so the requestor is not left waiting. It must follow the property
  // change, since the requestor reads the property on this event.
  XSendEvent(dpy, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
  XFlush(dpy);
}

}  // namespace ui
