/*
 * Runs windows, input, painting, cursors and desktop settings over one Xlib connection.
 * DispatchPending takes queued events and Handle routes each one to the window it concerns, whose
 * handler hears it; painting is separate: invalidated rectangles gather per window until
 * PaintPending or UpdateNow has the handler draw them into a client-side surface, which is then
 * copied to the server. Focus, capture and hover are held as window ids, with 0 for none, because
 * a handler may destroy a window while an event is being delivered; code that goes on after a
 * handler call looks the id up again. Request serials order things twice: focus events older than
 * our last focus request are dropped, and shared pixels are not redrawn until the server has read
 * them. Setup must succeed before anything else is used, and the windows must be gone before the
 * system is.
 */
#include "platform/ui/X11WindowSystem.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "platform/ui/X11Clipboard.h"

namespace ui {

using XWindow = ::Window;

namespace {

// Xlib's default handler ends the process on any protocol error; a request about a window
// that went away (or a focus request the server refuses) is not worth that.
std::atomic<int> g_lastError{0};
// Errors arrive asynchronously, when Xlib next reads from the server, so the code kept here
// belongs to some earlier request. Code that wants the outcome of one request stores 0, sends it,
// calls XSync and then reads the value, as Backing does for XShmAttach.
int RecordError(Display*, XErrorEvent* event) {
  g_lastError.store(event->error_code);
  return 0;
}

// The handler is global to the process, not to a display, so opening a second connection does not
// install it again.
void InstallErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(RecordError); });
}

// A visual whose pixels are 32-bit 0x??RRGGBB words, so cairo's memory can be sent as is.
bool IsDirectRgb(const Visual* visual) {
  // The three masks place red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. The top byte
  // is not checked: it is alpha in the 32-bit visual and unused in the 24-bit one.
  return visual->c_class == TrueColor && visual->red_mask == 0xFF0000 &&
         visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
}

// UTF-8 to code points; a malformed sequence (a stray or missing continuation byte, an
// overlong form, an encoded surrogate, beyond U+10FFFF) becomes one U+FFFD.
std::u32string CodePointsOfUtf8(const char* text, size_t size) {
  std::u32string out;
  for (size_t i = 0; i < size;) {
    const auto byte = uint8_t(text[i++]);
    // Continuation bytes that follow, and the least code point that needs them.
    const size_t more = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    // Indexed by the number of continuation bytes. C0 80 decodes to 0, which is below the 0x80 a
    // two-byte form must reach, so it is rejected as overlong.
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // A continuation byte with no lead, or a byte no UTF-8 sequence starts with, costs one U+FFFD
    // and decoding resumes at the next byte.
    if ((byte >= 0x80 && byte < 0xC0) || byte >= 0xF8) {
      out.push_back(0xFFFD);
      continue;
    }
    // The mask keeps the payload bits and the zero bit that ends the length prefix. For E2 82 AC,
    // more is 2 and the mask 0x1F, giving 0x02; the two following bytes then make 0x82 and 0x20AC,
    // the euro sign.
    char32_t code = byte & (0x7Fu >> more);
    bool whole = true;
    for (size_t k = 0; k < more && whole; ++k) {
      // The index moves on only past a real continuation byte. In E2 41 the 41 is left where it
      // is, so the output is U+FFFD followed by 'A' and the good character is not swallowed.
      whole = i < size && (uint8_t(text[i]) & 0xC0) == 0x80;
      if (whole) code = (code << 6) | (uint8_t(text[i++]) & 0x3Fu);
    }
    const bool valid =
        whole && code >= kLeast[more] && code <= 0x10FFFF && !(code >= 0xD800 && code < 0xE000);
    out.push_back(valid ? code : char32_t(0xFFFD));
  }
  return out;
}

// The character a keysym types when no input method is open: Latin-1 keysyms are their code,
// others carry it above 0x01000000; 0 for none.
char32_t CharacterOfKeysym(KeySym sym, const char* latin1, int length) {
  // The keysym 0x010020AC gives U+20AC. The upper bound keeps the result within U+10FFFF.
  if (sym >= 0x01000100 && sym <= 0x0110FFFF) return char32_t(sym - 0x01000000);
  // XLookupString writes Latin-1, so its single byte is already the code point; the cast through
  // uint8_t keeps bytes from 0x80 up from turning negative.
  if (length == 1) return uint8_t(latin1[0]);
  return 0;
}

// A run of consecutive keysyms that maps onto an equally long run of virtual key codes. A single
// key is a run whose first and last are the same.
struct Keysyms {
  unsigned long first;
  unsigned long last;
  uint16_t virtualKey;  // of `first`; the range maps in order
};

// Searched from the top, and the first range that holds the keysym wins. Upper and lower case
// letters share the codes from 'A', and the keypad's navigation keysyms share those of the main
// navigation keys. A new multi-key range is valid only where both the keysyms and the virtual
// codes are consecutive.
constexpr Keysyms kKeys[] = {
    {XK_a, XK_z, 'A'},
    {XK_A, XK_Z, 'A'},
    {XK_0, XK_9, '0'},
    {XK_F1, XK_F24, kVkF1},
    {XK_KP_0, XK_KP_9, kVkNumpad0},
    {XK_BackSpace, XK_BackSpace, kVkBack},
    {XK_Tab, XK_Tab, kVkTab},
    {XK_ISO_Left_Tab, XK_ISO_Left_Tab, kVkTab},
    {XK_Return, XK_Return, kVkReturn},
    {XK_KP_Enter, XK_KP_Enter, kVkReturn},
    {XK_Pause, XK_Pause, kVkPause},
    {XK_Caps_Lock, XK_Caps_Lock, kVkCapital},
    {XK_Escape, XK_Escape, kVkEscape},
    {XK_space, XK_space, kVkSpace},
    {XK_Prior, XK_Prior, kVkPrior},
    {XK_Next, XK_Next, kVkNext},
    {XK_End, XK_End, kVkEnd},
    {XK_Home, XK_Home, kVkHome},
    {XK_Left, XK_Left, kVkLeft},
    {XK_Up, XK_Up, kVkUp},
    {XK_Right, XK_Right, kVkRight},
    {XK_Down, XK_Down, kVkDown},
    {XK_KP_Prior, XK_KP_Prior, kVkPrior},
    {XK_KP_Next, XK_KP_Next, kVkNext},
    {XK_KP_End, XK_KP_End, kVkEnd},
    {XK_KP_Home, XK_KP_Home, kVkHome},
    {XK_KP_Left, XK_KP_Left, kVkLeft},
    {XK_KP_Up, XK_KP_Up, kVkUp},
    {XK_KP_Right, XK_KP_Right, kVkRight},
    {XK_KP_Down, XK_KP_Down, kVkDown},
    {XK_Insert, XK_Insert, kVkInsert},
    {XK_KP_Insert, XK_KP_Insert, kVkInsert},
    {XK_Delete, XK_Delete, kVkDelete},
    {XK_KP_Delete, XK_KP_Delete, kVkDelete},
    {XK_Shift_L, XK_Shift_L, kVkLeftShift},
    {XK_Shift_R, XK_Shift_R, kVkRightShift},
    {XK_Control_L, XK_Control_L, kVkLeftControl},
    {XK_Control_R, XK_Control_R, kVkRightControl},
    {XK_Alt_L, XK_Alt_L, kVkLeftAlt},
    {XK_Meta_L, XK_Meta_L, kVkLeftAlt},
    {XK_Alt_R, XK_Alt_R, kVkRightAlt},
    {XK_Meta_R, XK_Meta_R, kVkRightAlt},
    {XK_ISO_Level3_Shift, XK_ISO_Level3_Shift, kVkRightAlt},
    {XK_Super_L, XK_Super_L, kVkLeftSuper},
    {XK_Super_R, XK_Super_R, kVkRightSuper},
    {XK_Menu, XK_Menu, kVkApps},
    {XK_KP_Multiply, XK_KP_Multiply, kVkMultiply},
    {XK_KP_Add, XK_KP_Add, kVkAdd},
    {XK_KP_Subtract, XK_KP_Subtract, kVkSubtract},
    {XK_KP_Decimal, XK_KP_Decimal, kVkDecimal},
    {XK_KP_Separator, XK_KP_Separator, kVkDecimal},
    {XK_KP_Divide, XK_KP_Divide, kVkDivide},
    // The punctuation keys of a US keyboard, by the codes the platform gives them.
    {XK_semicolon, XK_semicolon, 0xBA},
    {XK_equal, XK_equal, 0xBB},
    {XK_comma, XK_comma, 0xBC},
    {XK_minus, XK_minus, 0xBD},
    {XK_period, XK_period, 0xBE},
    {XK_slash, XK_slash, 0xBF},
    {XK_grave, XK_grave, 0xC0},
    {XK_bracketleft, XK_bracketleft, 0xDB},
    {XK_backslash, XK_backslash, 0xDC},
    {XK_bracketright, XK_bracketright, 0xDD},
    {XK_apostrophe, XK_apostrophe, 0xDE},
};

// Reads the XSETTINGS the desktop publishes (Net/DoubleClickTime, Net/DoubleClickDistance).
// Layout: byte order, 3 pad, serial, count; then per setting type, pad, name length, name
// (padded to 4), serial, and the value (integer: 4 bytes; string: length and padded bytes;
// colour: 8 bytes).
std::map<std::string, int32_t> ParseXSettingsIntegers(const uint8_t* data, size_t size) {
  std::map<std::string, int32_t> out;
  // The header alone takes 12 bytes, with the count at offset 8. An empty or foreign property ends
  // here with no settings.
  if (size < 12) return out;
  const bool big = data[0] != 0;  // MSBFirst
  // Assembles the value byte by byte, so neither the host's byte order nor the alignment of the
  // offset matters. The caller must have checked that four bytes remain.
  auto u32 = [&](size_t at) {
    return big ? (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) |
                     (uint32_t(data[at + 2]) << 8) | data[at + 3]
               : (uint32_t(data[at + 3]) << 24) | (uint32_t(data[at + 2]) << 16) |
                     (uint32_t(data[at + 1]) << 8) | data[at];
  };
  auto u16 = [&](size_t at) {
    return big ? uint16_t((data[at] << 8) | data[at + 1])
               : uint16_t((data[at + 1] << 8) | data[at]);
  };
  const uint32_t count = u32(8);
  size_t at = 12;
  // The count comes from another program, so it only limits the loop; each step checks the
  // remaining size too and stops with what was read so far.
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 4 > size) break;
    const uint8_t type = data[at];
    const size_t nameLength = u16(at + 2);
    // Rounds up to a multiple of 4. "Net/DoubleClickTime" has 19 characters and takes 20 bytes, so
    // its value starts 4 + 20 + 4 = 28 bytes after the start of the record.
    const size_t padded = (nameLength + 3) & ~size_t(3);
    if (at + 4 + padded + 4 > size) break;
    std::string name(reinterpret_cast<const char*>(data + at + 4), nameLength);
    at += 4 + padded + 4;
    if (type == 0) {
      if (at + 4 > size) break;
      out[name] = int32_t(u32(at));
      at += 4;
    } else if (type == 1) {
      if (at + 4 > size) break;
      // Strings are skipped, not stored, but their length is still needed to find the next record.
      // A string of 5 bytes moves on by 4 + 8.
      at += 4 + ((size_t(u32(at)) + 3) & ~size_t(3));
    } else if (type == 2) {
      at += 8;
    } else {
      // The length of an unknown type cannot be known, so nothing after it can be located.
      break;
    }
  }
  return out;
}

}  // namespace

// Maps by distance from the start of the range: XK_c is 2 past XK_a and gives 'A' + 2, which is
// 'C'. A keysym outside the table gives 0, which HandleKey takes to mean that no key event is
// reported.
uint16_t VirtualKeyFromKeysym(unsigned long keysym) {
  for (const Keysyms& keys : kKeys)
    if (keysym >= keys.first && keysym <= keys.last)
      return uint16_t(keys.virtualKey + (keysym - keys.first));
  return 0;
}

// The cairo surface of a window, in memory the X server reads directly (MIT-SHM) or that is
// sent with XPutImage.
struct Backing {
  Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  // True while the pixels live in the shared segment, false while they live in `heap`. It chooses
  // both the way to send and the way to free.
  bool shared = false;
  std::vector<uint32_t> heap;
  std::unique_ptr<Surface> surface;
  // The request serial of the last shared-memory put: until the server is known to have
  // processed it, the pixels must not change under it.
  unsigned long putSerial = 0;
  // Set by a shared put and cleared by BeforeDrawing. XPutImage copies the pixels into the request
  // before it returns, so the heap path has nothing to wait for.
  bool putInFlight = false;

  // Tries shared memory first. If any step fails, such as the image, its row size, the segment or
  // the server's attach, it undoes what was made and falls back to `heap`, so the caller gets a
  // zeroed surface either way. Width and height must be at least 1; NewBacking clamps them.
  Backing(Display* dpy, Visual* visual, int depth, int width, int height, bool useShm)
      : display(dpy) {
    if (useShm) {
      image = XShmCreateImage(dpy, visual, unsigned(depth), ZPixmap, nullptr, &shm, unsigned(width),
                              unsigned(height));
      // With a null data pointer Xlib has worked out the row size but allocated no pixels. A row
      // padded beyond four bytes a pixel sends us to the heap image, whose stride is set
      // explicitly.
      if (image && image->bytes_per_line == width * 4) {
        shm.shmid =
            shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
        if (shm.shmid >= 0) {
          void* address = shmat(shm.shmid, nullptr, 0);
          if (address != reinterpret_cast<void*>(-1)) {
            shm.shmaddr = image->data = static_cast<char*>(address);
            shm.readOnly = False;
            // A server on another machine can offer the extension and still be unable to attach
            // our segment. That shows only as a protocol error, so the code is cleared, the attach
            // forced through by XSync, and the code read back. The sync also means the server has
            // attached before the segment is marked for removal below.
            g_lastError.store(0);
            XShmAttach(dpy, &shm);
            XSync(dpy, False);
            shared = g_lastError.load() == 0;
            if (!shared) shmdt(shm.shmaddr);
          }
          // Removed now, so the segment goes with the last detach even if the process dies.
          shmctl(shm.shmid, IPC_RMID, nullptr);
        }
      }
      if (!shared && image) {
        // XDestroyImage frees the data pointer too, and this address belongs to shmat, not malloc.
        // Nulling it first leaves just the structure to free.
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
      }
    }
    if (!shared) {
      heap.assign(size_t(width) * size_t(height), 0);
      image = XCreateImage(dpy, visual, unsigned(depth), ZPixmap, 0,
                           reinterpret_cast<char*>(heap.data()), unsigned(width), unsigned(height),
                           32, width * 4);
    } else {
      // Clears through the image's own stride so that the surface starts fully transparent, as the
      // zero-filled heap does.
      std::memset(image->data, 0, size_t(image->bytes_per_line) * size_t(height));
    }
    // The surface wraps the image's memory instead of owning any, so what is drawn on it is what
    // Put sends.
    surface = std::make_unique<Surface>(width, height, image->data, image->bytes_per_line);
  }

  // The surface goes first because it points into the memory released below. The detach is synced
  // before our own mapping is dropped, so the server has finished with the earlier puts and the
  // segment by then.
  ~Backing() {
    surface.reset();
    if (shared) {
      XShmDetach(display, &shm);
      XSync(display, False);
      shmdt(shm.shmaddr);
    }
    image->data = nullptr;  // the memory is the segment's or `heap`
    XDestroyImage(image);
  }

  // Waits for the server to read the last put, with a round trip only when no reply or event
  // has shown it done since.
  void BeforeDrawing() {
    // Serials grow with each request. If the put was 120 and the last reply or event showed 118
    // processed, the server may still be reading, so a round trip is made; at 120 or more it is
    // skipped.
    if (putInFlight && LastKnownRequestProcessed(display) < putSerial) XSync(display, False);
    putInFlight = false;
  }

  // Source and destination offsets are the same, since the surface and the window share one
  // coordinate system. The caller must have clipped the rectangle to the surface.
  void Put(XWindow window, GC gc, const Rect& rect) {
    if (shared) {
      // Taken before the call, because NextRequest names the serial the coming request will get.
      putSerial = NextRequest(display);
      XShmPutImage(display, window, gc, image, rect.x, rect.y, rect.x, rect.y, unsigned(rect.width),
                   unsigned(rect.height), False);
      putInFlight = true;
    } else {
      XPutImage(display, window, gc, image, rect.x, rect.y, rect.x, rect.y, unsigned(rect.width),
                unsigned(rect.height));
    }
  }
};

namespace {

// Owns one server-side cursor and frees it with itself. It keeps the bare display pointer, so it
// must be destroyed before the window system closes the connection.
class X11Cursor final : public Cursor {
 public:
  X11Cursor(Display* display, ::Cursor cursor) : m_display(display), m_cursor(cursor) {}
  ~X11Cursor() override { XFreeCursor(m_display, m_cursor); }
  ::Cursor Native() const { return m_cursor; }

 private:
  Display* m_display;
  ::Cursor m_cursor;
};

}  // namespace

// One top-level window: its server window, its drawing surface and the rectangles still to paint.
// Focus, capture and hover are shared between windows, so they live in the X11WindowSystem, which
// reaches into the private members here as a friend. The constructor registers the window and the
// destructor takes it out again.
class X11Window final : public Window {
 public:
  X11Window(X11WindowSystem& system, uint64_t id, const WindowOptions& options,
            WindowHandler& handler)
      : m_system(system),
        m_id(id),
        m_owner(options.owner),
        m_title(options.title),
        m_bounds(options.bounds),
        m_handler(handler),
        m_popup(options.popup),
        m_transparent(options.transparent) {
    Display* dpy = system.m_display;
    // An alpha visual is of use only while a compositor blends it. Without one a transparent
    // window takes the default visual, and CutShape gives it its outline.
    m_argb = m_transparent && system.m_compositor && system.m_argbVisual;
    m_visual = static_cast<Visual*>(m_argb ? system.m_argbVisual : system.m_visual);
    m_depth = m_argb ? 32 : DefaultDepth(dpy, system.m_screen);
    XSetWindowAttributes attributes{};
    unsigned long mask = CWEventMask | CWBorderPixel | CWBackPixmap | CWBitGravity;
    attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                            LeaveWindowMask | FocusChangeMask | KeymapStateMask |
                            StructureNotifyMask;
    // A window whose depth differs from its parent's must give its own border pixel and colormap,
    // or the server answers XCreateWindow with BadMatch.
    attributes.border_pixel = 0;
    attributes.background_pixmap = None;  // no flash of background before the first present
    // Keeps the old contents at the top left when the size changes, instead of having the server
    // discard them, until the new picture arrives.
    attributes.bit_gravity = NorthWestGravity;
    if (m_argb) {
      attributes.colormap = system.m_argbColormap;
      mask |= CWColormap;
    }
    if (m_popup) {
      // The window manager leaves override-redirect windows alone: no frame, no placement, no
      // focus handling.
      attributes.override_redirect = True;
      attributes.save_under = True;
      mask |= CWOverrideRedirect | CWSaveUnder;
    }
    // X refuses a window of zero width or height, so the server gets at least 1 by 1 while
    // m_bounds keeps the size that was asked for.
    m_handle =
        XCreateWindow(dpy, system.m_root, m_bounds.x, m_bounds.y,
                      unsigned(std::max(m_bounds.width, 1)), unsigned(std::max(m_bounds.height, 1)),
                      0, m_depth, InputOutput, m_visual, mask, &attributes);
    m_gc = XCreateGC(dpy, m_handle, 0, nullptr);

    // Static gravity: a window manager that adds a frame keeps the client area at the asked
    // position and puts its frame around it, on creation and on every move. Bounds() reports
    // the client area, so a stored Bounds() given back lands the window where it was, instead
    // of a frame's width and title lower and to the right at each start.
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = USPosition | USSize | PPosition | PSize | PWinGravity;
    hints->win_gravity = StaticGravity;
    hints->x = m_bounds.x;
    hints->y = m_bounds.y;
    hints->width = m_bounds.width;
    hints->height = m_bounds.height;
    XSetWMNormalHints(dpy, m_handle, hints);
    XFree(hints);
    // Announces that closing is a message to us. Otherwise the window manager may end the whole
    // connection when the user closes the window; Handle turns the message into OnClose.
    XAtom deleteWindow = system.Intern("WM_DELETE_WINDOW");
    XSetWMProtocols(dpy, m_handle, &deleteWindow, 1);
    if (m_owner) {
      // The cast requires that the owner was created by this class.
      XSetTransientForHint(dpy, m_handle, static_cast<X11Window*>(m_owner)->m_handle);
      const XAtom type = system.Intern("_NET_WM_WINDOW_TYPE_DIALOG");
      XChangeProperty(dpy, m_handle, system.Intern("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
    }
    if (options.modal) {
      const XAtom state = system.Intern("_NET_WM_STATE_MODAL");
      XChangeProperty(dpy, m_handle, system.Intern("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&state), 1);
    }
    if (system.m_inputMethod) {
      // The context draws no preedit or status of its own. It may be null, and then HandleKey
      // falls back to XLookupString; users of m_inputContext test it first.
      m_inputContext = XCreateIC(static_cast<XIM>(system.m_inputMethod), XNInputStyle,
                                 XIMPreeditNothing | XIMStatusNothing, XNClientWindow, m_handle,
                                 XNFocusWindow, m_handle, nullptr);
    }
    SetTitle(m_title);
    NewBacking();
    // Comes last, so that events cannot find the window before its surface exists: the Expose and
    // ConfigureNotify branches use the backing without a test.
    system.Register(this);
  }

  // Leaves the list first, so nothing below can route an event or a handler call here. The input
  // context goes before the window it names, and the flush makes the window vanish now instead of
  // at the next batch of requests.
  ~X11Window() override {
    m_system.Unregister(this);
    if (m_inputContext) XDestroyIC(m_inputContext);
    m_backing.reset();
    XFreeGC(m_system.m_display, m_gc);
    XDestroyWindow(m_system.m_display, m_handle);
    XFlush(m_system.m_display);
  }

  uint64_t Id() const override { return m_id; }
  Window* Owner() const override { return m_owner; }

  // Sets the name twice: _NET_WM_NAME for window managers that follow the newer convention and
  // WM_NAME for the rest. The length is passed explicitly, so the text need not end in a zero.
  void SetTitle(std::string_view utf8) override {
    m_title = utf8;
    Display* dpy = m_system.m_display;
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_title.data());
    XChangeProperty(dpy, m_handle, m_system.Intern("_NET_WM_NAME"), m_system.Intern("UTF8_STRING"),
                    8, PropModeReplace, bytes, int(m_title.size()));
    XChangeProperty(dpy, m_handle, XA_WM_NAME, m_system.Intern("UTF8_STRING"), 8, PropModeReplace,
                    bytes, int(m_title.size()));
  }
  std::string Title() const override { return m_title; }

  void SetIcon(const PixelBuffer& icon) override {
    // _NET_WM_ICON: width, height and straight ARGB pixels, each in a long.
    std::vector<unsigned long> data;
    // Two leading longs for the size, then one per pixel: a 16 by 16 icon makes 258 items. Xlib
    // takes format 32 data as an array of longs even where a long has 64 bits, hence the element
    // type.
    data.reserve(2 + size_t(icon.Width()) * size_t(icon.Height()));
    data.push_back(static_cast<unsigned long>(icon.Width()));
    data.push_back(static_cast<unsigned long>(icon.Height()));
    for (int y = 0; y < icon.Height(); ++y)
      for (int x = 0; x < icon.Width(); ++x) data.push_back(icon.At(x, y));
    const XAtom property = m_system.Intern("_NET_WM_ICON");
    if (icon.Empty())
      XDeleteProperty(m_system.m_display, m_handle, property);
    else
      XChangeProperty(m_system.m_display, m_handle, property, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
  }

  void SetCursor(const Cursor* cursor) override {
    // A null cursor, or one of another class, removes the window's own cursor, so the parent's
    // shows.
    if (const auto* x11 = dynamic_cast<const X11Cursor*>(cursor))
      XDefineCursor(m_system.m_display, m_handle, x11->Native());
    else
      XUndefineCursor(m_system.m_display, m_handle);
  }

  Rect Bounds() const override { return m_bounds; }

  // Takes the new bounds at once, without waiting for the server. The ConfigureNotify that follows
  // finds the surface already at that size and does not rebuild it. If a window manager grants
  // another size, the same event corrects both.
  void SetBounds(const Rect& bounds) override {
    const bool resized = bounds.width != m_bounds.width || bounds.height != m_bounds.height;
    m_bounds = bounds;
    XMoveResizeWindow(m_system.m_display, m_handle, bounds.x, bounds.y,
                      unsigned(std::max(bounds.width, 1)), unsigned(std::max(bounds.height, 1)));
    if (resized) {
      NewBacking();
      // The old rectangles were clipped to the former size, and the new surface is blank, so the
      // entire client area is queued instead.
      m_invalid.clear();
      Invalidate();
    }
  }

  // Returns whether the window was visible before. Calling it with the present state only flushes.
  // Hiding sets m_visible first, so that by the time Hidden gives up capture and focus the window
  // no longer counts as able to receive input.
  bool Show(bool visible) override {
    const bool was = m_visible;
    m_visible = visible;
    if (visible && !was) {
      XMapRaised(m_system.m_display, m_handle);
      RaiseOwned();
      Invalidate();
      // The focus given while hidden reaches the server once the window can take it.
      if (m_system.m_focus == m_id) {
        // The serial marks focus events generated before this request as out of date, as in
        // SetFocus.
        m_system.m_focusSerial = NextRequest(m_system.m_display);
        XSetInputFocus(m_system.m_display, m_handle, RevertToParent, CurrentTime);
      }
    } else if (!visible && was) {
      XUnmapWindow(m_system.m_display, m_handle);
      // A hidden window must not go on holding the pointer or the keyboard.
      m_system.Hidden(this);
    }
    XFlush(m_system.m_display);
    return was;
  }
  bool IsVisible() const override { return m_visible; }

  // Raising an owner would cover its dialogs, so the visible windows it owns are raised after it,
  // and theirs after them by recursion.
  void Raise() override {
    XRaiseWindow(m_system.m_display, m_handle);
    RaiseOwned();
    XFlush(m_system.m_display);
  }

  void SetEnabled(bool enabled) override { m_enabled = enabled; }
  bool IsEnabled() const override { return m_enabled; }

  void Invalidate() override { InvalidateRect({0, 0, m_bounds.width, m_bounds.height}); }

  // Only records the area; nothing is drawn until Paint. A rectangle in client coordinates
  // reaching from 90 to 130 in a window 100 wide is cut to end at 100.
  void InvalidateRect(const Rect& client) override {
    AddDirtyRect(m_invalid, client.Intersect({0, 0, m_bounds.width, m_bounds.height}));
  }

  std::vector<Rect> InvalidRects() const override { return m_invalid; }
  void UpdateNow() override { m_system.Paint(this); }

  void SetFocus() override { m_system.SetFocus(this); }
  bool HasFocus() const override { return m_system.m_focus == m_id; }
  void SetCapture() override { m_system.SetCapture(this); }
  void ReleaseCapture() override { m_system.ReleaseCapture(this); }
  bool HasCapture() const override { return m_system.m_capture == m_id; }

  // Reads back what the server shows, not our surface. A hidden or empty window, or a read the
  // server refuses, gives the buffer as it was constructed.
  PixelBuffer Screenshot() const override {
    PixelBuffer shot(std::max(m_bounds.width, 0), std::max(m_bounds.height, 0));
    if (shot.Empty() || !m_visible) return shot;
    Display* dpy = m_system.m_display;
    XSync(dpy, False);
    g_lastError.store(0);
    XImage* image = XGetImage(dpy, m_handle, 0, 0, unsigned(shot.Width()), unsigned(shot.Height()),
                              AllPlanes, ZPixmap);
    if (!image) return shot;
    for (int y = 0; y < shot.Height(); ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(image->data + y * image->bytes_per_line);
      // In the 24-bit visual the top byte carries no meaning, so it is forced to opaque. The
      // 32-bit one holds premultiplied colour, which is converted back to straight alpha below.
      for (int x = 0; x < shot.Width(); ++x)
        shot.Set(x, y, m_argb ? row[x] : (row[x] | 0xFF000000u));
    }
    XDestroyImage(image);
    if (m_argb) UnpremultiplyPixels(shot.Data(), size_t(shot.Width()) * size_t(shot.Height()));
    return shot;
  }

 private:
  friend class X11WindowSystem;
  using XAtom = ::Atom;

  void NewBacking() {
    // The old surface is released before the new one is made, so the two never take up memory
    // together. Anything drawn is lost; callers queue a full repaint, except the constructor,
    // whose window is repainted by Show.
    m_backing.reset();
    m_backing = std::make_unique<Backing>(m_system.m_display, m_visual, m_depth,
                                          std::max(m_bounds.width, 1), std::max(m_bounds.height, 1),
                                          m_system.m_shm);
  }

  void RaiseOwned() {
    // Goes through the windows in the order they were created, so among several owned windows the
    // youngest ends on top.
    for (X11Window* other : m_system.m_windows)
      if (other->m_owner == this && other->m_visible) other->Raise();
  }

  // A renderer's present: its surface's rectangles replace the window's, then go to the
  // server as a paint's would.
  void Present(const Surface& source, const std::vector<Rect>& rects) override {
    // The last shared put may still be unread, and drawing now would change its pixels under the
    // server.
    m_backing->BeforeDrawing();
    const Rect bounds{0, 0, std::min(source.Width(), m_backing->surface->Width()),
                      std::min(source.Height(), m_backing->surface->Height())};
    std::vector<Rect> copied;
    {
      Canvas canvas(*m_backing->surface);
      for (const Rect& rect : rects) {
        const Rect cut = rect.Intersect(bounds);
        if (cut.Empty()) continue;
        canvas.Save();
        canvas.ClipRect(cut);
        // Clearing inside the clip makes this a replacement: transparent source pixels overwrite
        // the old picture instead of letting it show through.
        canvas.Clear();
        canvas.DrawSurface(source, cut, cut.x, cut.y);
        canvas.Restore();
        copied.push_back(cut);
      }
    }
    Present(copied);
    XFlush(m_system.m_display);
  }

  // Copies the rectangles of the surface to the window.
  void Present(const std::vector<Rect>& rects) {
    // While hidden the surface is still updated but nothing is sent; Show invalidates the window
    // when it reappears.
    if (!m_visible) return;
    const Rect all{0, 0, m_backing->surface->Width(), m_backing->surface->Height()};
    for (const Rect& rect : rects) {
      const Rect r = rect.Intersect(all);
      if (!r.Empty()) m_backing->Put(m_handle, m_gc, r);
    }
    // The outline depends on the whole surface, so it is rebuilt in full even when one small
    // rectangle changed.
    if (m_transparent && !m_argb && m_system.m_shape) CutShape();
  }

  // Without a compositor a transparent window is cut to the pixels that are not fully
  // transparent.
  void CutShape() {
    const int width = m_backing->surface->Width(), height = m_backing->surface->Height();
    // One bit a pixel, lowest bit leftmost, rows padded to whole bytes, as XCreateBitmapFromData
    // expects. A width of 10 gives 2 bytes a row, and pixel 9 is bit 1 of the second byte.
    const int stride = (width + 7) / 8;
    std::vector<char> bits(size_t(stride) * size_t(height), 0);
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(m_backing->image->data +
                                                          y * m_backing->image->bytes_per_line);
      for (int x = 0; x < width; ++x)
        if (row[x] >> 24) bits[size_t(y) * size_t(stride) + size_t(x / 8)] |= char(1 << (x % 8));
    }
    Display* dpy = m_system.m_display;
    const Pixmap mask =
        XCreateBitmapFromData(dpy, m_handle, bits.data(), unsigned(width), unsigned(height));
    // Replaces the bounding shape, so pixels outside the mask are neither drawn nor clickable. The
    // server has taken what it needs, and the pixmap can be freed at once.
    XShapeCombineMask(dpy, m_handle, ShapeBounding, 0, 0, mask, ShapeSet);
    XFreePixmap(dpy, mask);
  }

  X11WindowSystem& m_system;
  const uint64_t m_id;
  Window* const m_owner;
  std::string m_title;
  // The client area in root coordinates, as last asked for or last reported. PointerTarget tests
  // the pointer against it.
  Rect m_bounds;
  WindowHandler& m_handler;
  const bool m_popup;
  const bool m_transparent;
  bool m_argb = false;
  Visual* m_visual = nullptr;
  int m_depth = 24;
  XWindow m_handle = 0;
  GC m_gc = nullptr;
  XIC m_inputContext = nullptr;
  std::unique_ptr<Backing> m_backing;
  // Client coordinates, clipped to the bounds when added. Paint takes the list away before the
  // handler runs.
  std::vector<Rect> m_invalid;
  // What Show was last told, which can run ahead of the server: a window just mapped may not be
  // viewable yet.
  bool m_visible = false;
  // Disabling stops input and the close request, but not painting or configure events.
  bool m_enabled = true;
};

X11WindowSystem::X11WindowSystem(Clock& clock, Display* display)
    : m_clock(clock), m_display(display) {}

// Returns null with `error` filled in on failure. The error handler goes in before the first
// request. If Setup fails partway, the destructor releases whatever had been made, so it must cope
// with members that were not set.
std::unique_ptr<X11WindowSystem> X11WindowSystem::Open(Clock& clock, const X11Options& options,
                                                       std::string& error) {
  InstallErrorHandler();
  Display* display = XOpenDisplay(options.display.empty() ? nullptr : options.display.c_str());
  if (!display) {
    const char* name = options.display.empty() ? getenv("DISPLAY") : options.display.c_str();
    error = std::string("cannot open the X display ") + (name ? name : "(DISPLAY not set)");
    return nullptr;
  }
  std::unique_ptr<X11WindowSystem> system(new X11WindowSystem(clock, display));
  if (!system->Setup(options, error)) return nullptr;
  return system;
}

bool X11WindowSystem::Setup(const X11Options& options, std::string& error) {
  Display* dpy = m_display;
  m_screen = DefaultScreen(dpy);
  m_root = RootWindow(dpy, m_screen);
  Visual* visual = DefaultVisual(dpy, m_screen);
  if (DefaultDepth(dpy, m_screen) != 24 || !IsDirectRgb(visual)) {
    error = "the X screen has no 24-bit true-colour default visual";
    return false;
  }
  m_visual = visual;
  // Looks for a 32-bit visual with the same RGB layout, whose spare byte then serves as alpha.
  // None is not an error: windows go without blending.
  XVisualInfo wanted{};
  wanted.screen = m_screen;
  wanted.depth = 32;
  wanted.c_class = TrueColor;
  int count = 0;
  if (XVisualInfo* infos = XGetVisualInfo(dpy, VisualScreenMask | VisualDepthMask | VisualClassMask,
                                          &wanted, &count)) {
    for (int i = 0; i < count && !m_argbVisual; ++i)
      if (IsDirectRgb(infos[i].visual)) m_argbVisual = infos[i].visual;
    XFree(infos);
  }
  if (m_argbVisual)
    m_argbColormap = XCreateColormap(dpy, m_root, static_cast<Visual*>(m_argbVisual), AllocNone);
  const std::string compositor = "_NET_WM_CM_S" + std::to_string(m_screen);
  // A running compositor owns this selection, named after the screen number, such as
  // _NET_WM_CM_S0. The stored answer decides the visual of each window created afterwards.
  m_compositor = XGetSelectionOwner(dpy, Atom(compositor.c_str())) != None;
  int major = 0, minor = 0;
  Bool pixmaps = False;
  // The server merely claims support here; each Backing still tests whether its own segment can be
  // attached.
  m_shm = options.useSharedMemory && XShmQueryVersion(dpy, &major, &minor, &pixmaps);
  int shapeEvent = 0, shapeError = 0;
  m_shape = XShapeQueryExtension(dpy, &shapeEvent, &shapeError);
  // Key repeats come as presses only, without the release X would put before each.
  XkbSetDetectableAutoRepeat(dpy, True, nullptr);
  // The input method works in the process's character locale, which the program set from
  // the environment at its start (UseEnvironmentCharacterLocale). XMODIFIERS may name an input
  // method server; when that one does not answer, Xlib's own method takes the keyboard's dead
  // keys and the locale's compose sequences.
  if (XSupportsLocale()) {
    XSetLocaleModifiers("");
    m_inputMethod = XOpenIM(dpy, nullptr, nullptr, nullptr);
    if (!m_inputMethod) {
      XSetLocaleModifiers("@im=none");
      m_inputMethod = XOpenIM(dpy, nullptr, nullptr, nullptr);
    }
  }

  int fds[2];
  // Non-blocking matters at both ends: Wait reads until the pipe is empty and must not hang there,
  // and Wake must not stall on a full one.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    error = "cannot make the wake-up pipe";
    return false;
  }
  m_wakeRead = fds[0];
  m_wakeWrite = fds[1];
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  // Sits off screen and is never mapped. It gives the clipboard a window of ours that lasts as
  // long as the system, and property changes on it bring a server time with them.
  m_helper = XCreateWindow(dpy, m_root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                           CWEventMask, &attributes);
  m_clipboard = std::make_unique<X11Clipboard>(*this);
  ReadDesktopSettings();
  XSync(dpy, False);
  return true;
}

X11WindowSystem::~X11WindowSystem() {
  // Window destructors still use this object and its display, so they have to run first. The
  // connection closes after everything that lives on it has been released.
  assert(m_windows.empty());
  m_clipboard.reset();
  if (m_helper) XDestroyWindow(m_display, m_helper);
  if (m_inputMethod) XCloseIM(static_cast<XIM>(m_inputMethod));
  if (m_argbColormap) XFreeColormap(m_display, m_argbColormap);
  XCloseDisplay(m_display);
  if (m_wakeRead >= 0) close(m_wakeRead);
  if (m_wakeWrite >= 0) close(m_wakeWrite);
}

// Asking the server takes a round trip, so each answer is cached by name. False means the atom is
// created when missing.
unsigned long X11WindowSystem::Intern(const char* name) {
  auto found = m_atoms.find(name);
  if (found != m_atoms.end()) return found->second;
  const ::Atom atom = XInternAtom(m_display, name, False);
  m_atoms.emplace(name, atom);
  return atom;
}

void X11WindowSystem::ReadDesktopSettings() {
  const std::string selection = "_XSETTINGS_S" + std::to_string(m_screen);
  // The settings program owns this selection, and the settings are a property of its window. It
  // may exit between the two calls; the error is then only recorded, and the present values stay.
  const XWindow owner = XGetSelectionOwner(m_display, Atom(selection.c_str()));
  if (owner == None) return;
  ::Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  g_lastError.store(0);
  // The length counts 32-bit units, so up to 256 KiB is read.
  if (XGetWindowProperty(m_display, owner, Intern("_XSETTINGS_SETTINGS"), 0, 1 << 16, False,
                         AnyPropertyType, &type, &format, &items, &after, &data) != Success ||
      !data) {
    return;
  }
  // The items are bytes only in format 8. Any other format is passed as size 0, which yields no
  // settings.
  const auto settings = ParseXSettingsIntegers(data, format == 8 ? items : 0);
  XFree(data);
  if (auto it = settings.find("Net/DoubleClickTime"); it != settings.end() && it->second > 0)
    m_doubleClickMs = uint32_t(it->second);
  // The distance reaches to both sides, so a setting of 5 makes an area 10 wide and 10 high. Zero
  // and negative values leave the present area alone.
  if (auto it = settings.find("Net/DoubleClickDistance"); it != settings.end() && it->second > 0)
    m_doubleClickArea = {2 * it->second, 2 * it->second};
}

Rect X11WindowSystem::VirtualScreen() const {
  return {0, 0, DisplayWidth(m_display, m_screen), DisplayHeight(m_display, m_screen)};
}

// The part of the screen that panels leave free. It falls back to the entire screen when the
// property is missing, malformed or does not overlap the screen.
Rect X11WindowSystem::WorkArea() const {
  const Rect screen = VirtualScreen();
  // Intern fills the atom cache, which is the one thing this const method changes.
  auto* self = const_cast<X11WindowSystem*>(this);
  ::Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  Rect area = screen;
  if (XGetWindowProperty(m_display, m_root, self->Intern("_NET_WORKAREA"), 0, 4, False, XA_CARDINAL,
                         &type, &format, &items, &after, &data) == Success &&
      data) {
    if (format == 32 && items >= 4) {
      // Format 32 data comes back as longs whatever their size. The first four are x, y, width and
      // height for the first desktop: 0, 27, 1920, 1053 on a 1920 by 1080 screen leaves out a bar
      // 27 high at the top.
      const auto* values = reinterpret_cast<const long*>(data);
      const Rect published{int(values[0]), int(values[1]), int(values[2]), int(values[3])};
      if (!published.Intersect(screen).Empty()) area = published.Intersect(screen);
    }
    XFree(data);
  }
  return area;
}

void X11WindowSystem::WarpPointer(Point screen) {
  // With no source window the move is unconditional, and the position is in root coordinates. The
  // motion event it causes comes back through the queue like any other.
  XWarpPointer(m_display, None, m_root, 0, 0, 0, 0, screen.x, screen.y);
  XFlush(m_display);
}

std::unique_ptr<Cursor> X11WindowSystem::CreateCursor(StandardCursor shape) {
  unsigned int glyph = XC_left_ptr;
  switch (shape) {
    case StandardCursor::Arrow:
      glyph = XC_left_ptr;
      break;
    case StandardCursor::IBeam:
      glyph = XC_xterm;
      break;
    case StandardCursor::Wait:
      glyph = XC_watch;
      break;
    case StandardCursor::Cross:
      glyph = XC_crosshair;
      break;
    case StandardCursor::Hand:
      glyph = XC_hand2;
      break;
    case StandardCursor::SizeWE:
      glyph = XC_sb_h_double_arrow;
      break;
    case StandardCursor::SizeNS:
      glyph = XC_sb_v_double_arrow;
      break;
    case StandardCursor::SizeNWSE:
      // The cursor font has no diagonal double arrows, so the corner shapes stand in for the two
      // diagonal sizes.
      glyph = XC_bottom_right_corner;
      break;
    case StandardCursor::SizeNESW:
      glyph = XC_bottom_left_corner;
      break;
    case StandardCursor::SizeAll:
      glyph = XC_fleur;
      break;
    case StandardCursor::No:
      glyph = XC_X_cursor;
      break;
  }
  return std::make_unique<X11Cursor>(m_display, XCreateFontCursor(m_display, glyph));
}

// Uploads the picture into a 32-bit pixmap and has XRender make a cursor of it. An empty picture
// or a missing ARGB format gives null, which SetCursor treats as no cursor of its own.
std::unique_ptr<Cursor> X11WindowSystem::CreateCursor(const PixelBuffer& image, Point hotSpot) {
  if (image.Empty()) return nullptr;
  XRenderPictFormat* format = XRenderFindStandardFormat(m_display, PictStandardARGB32);
  if (!format) return nullptr;
  std::vector<uint32_t> premultiplied(
      image.Data(), image.Data() + size_t(image.Width()) * size_t(image.Height()));
  // XRender expects colour already multiplied by alpha. The work is done on a copy, as the
  // caller's picture is const.
  PremultiplyPixels(premultiplied.data(), premultiplied.size());
  const Pixmap pixmap =
      XCreatePixmap(m_display, m_root, unsigned(image.Width()), unsigned(image.Height()), 32);
  XImage* ximage =
      XCreateImage(m_display, static_cast<Visual*>(m_argbVisual ? m_argbVisual : m_visual), 32,
                   ZPixmap, 0, reinterpret_cast<char*>(premultiplied.data()),
                   unsigned(image.Width()), unsigned(image.Height()), 32, image.Width() * 4);
  const GC gc = XCreateGC(m_display, pixmap, 0, nullptr);
  XPutImage(m_display, pixmap, gc, ximage, 0, 0, 0, 0, unsigned(image.Width()),
            unsigned(image.Height()));
  XFreeGC(m_display, gc);
  // The pixels belong to the vector, so XDestroyImage must not free them.
  ximage->data = nullptr;
  XDestroyImage(ximage);
  const Picture picture = XRenderCreatePicture(m_display, pixmap, format, 0, nullptr);
  const ::Cursor cursor =
      XRenderCreateCursor(m_display, picture, unsigned(std::clamp(hotSpot.x, 0, image.Width() - 1)),
                          unsigned(std::clamp(hotSpot.y, 0, image.Height() - 1)));
  XRenderFreePicture(m_display, picture);
  XFreePixmap(m_display, pixmap);
  return std::make_unique<X11Cursor>(m_display, cursor);
}

std::unique_ptr<Window> X11WindowSystem::CreateWindow(const WindowOptions& options,
                                                      WindowHandler& handler) {
  // Ids count up and are not handed out again, so a stored id of a destroyed window finds nothing
  // rather than a newer window. They must not be 0, which stands for none in focus, capture and
  // hover.
  return std::make_unique<X11Window>(*this, m_nextId++, options, handler);
}

Clipboard& X11WindowSystem::SystemClipboard() {
  return *m_clipboard;
}

void X11WindowSystem::Register(X11Window* window) {
  m_windows.push_back(window);
}

// Clears the shared state without calling the handler, since this runs from the window's
// destructor. Once the window is off the list, Find no longer returns it.
void X11WindowSystem::Unregister(X11Window* window) {
  std::erase(m_windows, window);
  if (m_capture == window->m_id) {
    m_capture = 0;
    XUngrabPointer(m_display, CurrentTime);
  }
  if (m_focus == window->m_id) m_focus = 0;
  if (m_hover == window->m_id) m_hover = 0;
}

// A walk through the live windows. Id 0 and ids of destroyed windows give null, which is how
// callers learn that a handler destroyed the window.
X11Window* X11WindowSystem::Find(uint64_t id) const {
  for (X11Window* window : m_windows)
    if (window->m_id == id) return window;
  return nullptr;
}

X11Window* X11WindowSystem::FindByHandle(unsigned long handle) const {
  for (X11Window* window : m_windows)
    if (window->m_handle == handle) return window;
  return nullptr;
}

// Accepts null, so the result of Find can be passed straight in.
bool X11WindowSystem::CanReceive(const X11Window* window) const {
  return window && window->m_visible && window->m_enabled;
}

void X11WindowSystem::Hidden(X11Window* window) {
  if (m_capture == window->m_id) ReleaseCapture(window);
  if (m_focus == window->m_id) SetFocus(nullptr);
  if (m_hover == window->m_id) m_hover = 0;
}

// Moves our own idea of the focus and tells both handlers. With askServer false it merely follows
// what the server reported. A null window clears our focus without a request to the server.
void X11WindowSystem::SetFocus(X11Window* window, bool askServer) {
  const uint64_t id = window ? window->m_id : 0;
  if (id == m_focus) return;
  if (askServer && window && window->m_visible) {
    // Refused (BadMatch) while the window is not yet viewable; the focus is ours all the same
    // and follows when the window manager or the next press gives it.
    m_focusSerial = NextRequest(m_display);
    XSetInputFocus(m_display, window->m_handle, RevertToParent, CurrentTime);
    XFlush(m_display);
  }
  // The new focus is stored before the old window is told, so its handler already sees the final
  // state and may move the focus again.
  const uint64_t previous = std::exchange(m_focus, id);
  if (X11Window* old = Find(previous)) {
    if (old->m_inputContext) XUnsetICFocus(old->m_inputContext);
    old->m_handler.OnFocus(*old, false);
  }
  // If the old window's handler moved the focus or destroyed the new window, m_focus no longer
  // equals id and this is skipped. The id is tested first, so a destroyed window is not touched.
  if (m_focus == id && window) {
    if (window->m_inputContext) XSetICFocus(window->m_inputContext);
    window->m_handler.OnFocus(*window, true);
  }
}

void X11WindowSystem::SetCapture(X11Window* window) {
  if (m_capture == window->m_id) return;
  const uint64_t previous = std::exchange(m_capture, window->m_id);
  // Without owner events, pointer events are reported to the capturing window even over our other
  // windows. A grab this client already holds is simply replaced, so no ungrab is needed when
  // capture passes between windows.
  XGrabPointer(
      m_display, window->m_handle, False,
      ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask,
      GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  XFlush(m_display);
  // Told last, when the capture already belongs to the new window.
  if (X11Window* old = Find(previous)) old->m_handler.OnCaptureLost(*old);
}

// Does nothing unless this window holds the capture, so a late release cannot take it from
// another. The capture is cleared before the handler runs, so the handler sees it gone.
void X11WindowSystem::ReleaseCapture(X11Window* window) {
  if (m_capture != window->m_id) return;
  m_capture = 0;
  XUngrabPointer(m_display, CurrentTime);
  XFlush(m_display);
  const uint64_t id = window->m_id;
  window->m_handler.OnCaptureLost(*window);
  // The leave the window did not hear while it held the capture.
  window = Find(id);
  // Leave events during the capture were ignored, so a pointer that ended outside has to be
  // noticed here from its last known position.
  if (window && m_hover == id && !window->m_bounds.Contains(m_pointer)) {
    m_hover = 0;
    if (window->m_visible) window->m_handler.OnLeave(*window);
  }
}

X11Window* X11WindowSystem::PointerTarget(X11Window* reported, Point screen) const {
  if (X11Window* captured = Find(m_capture)) return captured;
  // Without the capture only the window under the pointer hears it (not the holder of X's
  // implicit grab while a button is down).
  if (reported && reported->m_bounds.Contains(screen)) return reported;
  return nullptr;
}

void X11WindowSystem::SyncModifiers(const char* keys) {
  // Starts from nothing held, so a key released while we were not listening is dropped as well.
  m_keyboard.Reset();
  static constexpr std::pair<KeySym, uint16_t> kModifiers[] = {
      {XK_Shift_L, kVkLeftShift},      {XK_Shift_R, kVkRightShift}, {XK_Control_L, kVkLeftControl},
      {XK_Control_R, kVkRightControl}, {XK_Alt_L, kVkLeftAlt},      {XK_Alt_R, kVkRightAlt},
      {XK_Super_L, kVkLeftSuper},      {XK_Super_R, kVkRightSuper},
  };
  for (const auto& [sym, virtualKey] : kModifiers) {
    const KeyCode code = XKeysymToKeycode(m_display, sym);
    // The vector has one bit per keycode: code 50 is bit 2 of byte 6. XKeysymToKeycode gives 0 for
    // a key the layout lacks. The state is updated silently; no key event reaches a handler.
    if (code && (keys[code / 8] & (1 << (code % 8)))) m_keyboard.Update(virtualKey, true, 0);
  }
}

bool X11WindowSystem::HandleKey(XEvent& event) {
  XKeyEvent& key = event.xkey;
  m_lastTime = key.time;
  const bool down = event.type == KeyPress;
  // Index 0 is the keysym without modifiers, so Shift with the 1 key still reports the key '1'.
  // The character typed is worked out separately below.
  const KeySym sym = XLookupKeysym(&key, 0);
  const uint16_t virtualKey = VirtualKeyFromKeysym(sym);
  X11Window* target = Find(m_focus);
  // Without a focus window of ours, the window the server sent the key to gets it.
  if (!target) target = FindByHandle(key.window);
  const uint64_t now = m_clock.NowMs();
  if (virtualKey) {
    // Updated even when no window can receive the key, so that modifiers do not stick after a
    // disabled window swallowed a release.
    const KeyEvent reported = m_keyboard.Update(virtualKey, down, now);
    if (CanReceive(target)) {
      const uint64_t id = target->m_id;
      target->m_handler.OnKey(*target, reported);
      target = Find(id);
    }
  }
  // Text comes from presses alone, and the key handler may have hidden, disabled or destroyed the
  // target.
  if (!down || !CanReceive(target)) return true;
  std::u32string text;
  char buffer[64];
  if (target->m_inputContext) {
    KeySym ignored = 0;
    Status status = 0;
    int length =
        Xutf8LookupString(target->m_inputContext, &key, buffer, sizeof buffer, &ignored, &status);
    std::string committed;
    if (status == XBufferOverflow && length > 0) {
      // An input method committed more than the buffer holds (a phrase, a pasted string):
      // the length says how much; ask again with room for all of it.
      committed.resize(size_t(length));
      length = Xutf8LookupString(target->m_inputContext, &key, committed.data(),
                                 int(committed.size()), &ignored, &status);
    }
    const char* bytes = committed.empty() ? buffer : committed.data();
    // Other statuses mean no text: nothing was composed, or there is only a keysym.
    if ((status == XLookupChars || status == XLookupBoth) && length > 0)
      text = CodePointsOfUtf8(bytes, size_t(length));
  } else {
    KeySym shifted = 0;
    const int length = XLookupString(&key, buffer, sizeof buffer, &shifted, nullptr);
    if (const char32_t c = CharacterOfKeysym(shifted, buffer, length)) text.push_back(c);
  }
  // Whole characters, one event each (a commit of several, a phrase, in order).
  const uint64_t id = target->m_id;
  for (char32_t c : text) {
    if (c == 0x7F) continue;  // the delete key types nothing on the platform
    // A character may close the window, for instance by confirming a dialog; the rest of the
    // phrase is then dropped.
    target = Find(id);
    if (!CanReceive(target)) break;
    target->m_handler.OnText(*target, {c, m_keyboard.Modifiers()});
  }
  return true;
}

bool X11WindowSystem::HandleButton(XEvent& event) {
  XButtonEvent& xbutton = event.xbutton;
  m_lastTime = xbutton.time;
  const bool pressed = event.type == ButtonPress;
  const Point screen{xbutton.x_root, xbutton.y_root};
  m_pointer = screen;
  X11Window* target = PointerTarget(FindByHandle(xbutton.window), screen);
  // Buttons 4 to 7 are the wheel's notches: up, down, left, right.
  if (xbutton.button >= 4 && xbutton.button <= 7) {
    // X sends a press and a release for each notch, so the release is skipped to avoid counting it
    // twice.
    if (!pressed || !CanReceive(target)) return true;
    WheelEvent wheel;
    wheel.axis = xbutton.button <= 5 ? WheelAxis::Vertical : WheelAxis::Horizontal;
    // Up and right are positive. Button 5 therefore gives a vertical delta of -kWheelNotch, and
    // button 7 a horizontal one of +kWheelNotch.
    wheel.delta = (xbutton.button == 4 || xbutton.button == 7) ? kWheelNotch : -kWheelNotch;
    wheel.position = target->ScreenToClient(screen);
    wheel.modifiers = m_keyboard.Modifiers();
    target->m_handler.OnWheel(*target, wheel);
    return true;
  }
  MouseButton button;
  switch (xbutton.button) {
    case 1:
      button = MouseButton::Left;
      break;
    case 2:
      button = MouseButton::Middle;
      break;
    case 3:
      button = MouseButton::Right;
      break;
    default:
      return true;
  }
  // Tracked before asking whether anyone can receive the event, so a release over a disabled
  // window still clears its bit. A reported press includes its own button, a reported release no
  // longer does.
  if (pressed)
    m_buttons |= ButtonBit(button);
  else
    m_buttons &= ~ButtonBit(button);
  if (!CanReceive(target)) {
    // A press that reached no window must not count as the first half of a double click.
    if (pressed) m_clicks.Reset();
    return true;
  }
  ButtonEvent reported;
  reported.button = button;
  reported.action = ButtonAction::Release;
  if (pressed) {
    reported.action =
        m_clicks.Press(button, screen, xbutton.time, m_doubleClickMs, m_doubleClickArea);
    // A press moves the focus before the click is delivered. The focus handlers can run anything,
    // so the target is looked up and tested again.
    if (m_focus != target->m_id) {
      const uint64_t id = target->m_id;
      SetFocus(target);
      target = Find(id);
      if (!CanReceive(target)) return true;
    }
  }
  reported.position = target->ScreenToClient(screen);
  reported.modifiers = m_keyboard.Modifiers();
  reported.buttons = m_buttons;
  reported.timeMs = m_clock.NowMs();
  target->m_handler.OnButton(*target, reported);
  return true;
}

bool X11WindowSystem::HandleMotion(XEvent& event) {
  XMotionEvent& motion = event.xmotion;
  m_lastTime = motion.time;
  const Point screen{motion.x_root, motion.y_root};
  // Motion that repeats the same position is still delivered, but the false returned for it keeps
  // it from counting as user activity.
  const bool moved = !(screen == m_pointer);
  m_pointer = screen;
  X11Window* reported = FindByHandle(motion.window);
  X11Window* target = PointerTarget(reported, screen);
  // Under a capture the target is the holder, not necessarily the window beneath the pointer, so
  // hover stays as it was.
  if (target && m_capture == 0) m_hover = target->m_id;
  if (!CanReceive(target)) return moved;
  MotionEvent out;
  out.position = target->ScreenToClient(screen);
  out.modifiers = m_keyboard.Modifiers();
  out.buttons = m_buttons;
  out.timeMs = m_clock.NowMs();
  target->m_handler.OnMotion(*target, out);
  return moved;
}

// Returns whether the event counts as activity that restarts idle time; false does not mean it
// went unhandled.
bool X11WindowSystem::Handle(XEvent& event) {
  // The input method sees each event first and may keep it, for example a dead key that waits for
  // its letter. Skipping this would break composing.
  if (XFilterEvent(&event, None)) return false;
  switch (event.type) {
    case KeyPress:
    case KeyRelease:
      return HandleKey(event);
    case ButtonPress:
    case ButtonRelease:
      return HandleButton(event);
    case MotionNotify:
      return HandleMotion(event);
    case EnterNotify:
      m_lastTime = event.xcrossing.time;
      m_pointer = {event.xcrossing.x_root, event.xcrossing.y_root};
      if (m_capture == 0 && event.xcrossing.mode == NotifyNormal)
        if (X11Window* window = FindByHandle(event.xcrossing.window)) m_hover = window->m_id;
      return true;
    case LeaveNotify: {
      m_lastTime = event.xcrossing.time;
      m_pointer = {event.xcrossing.x_root, event.xcrossing.y_root};
      X11Window* window = FindByHandle(event.xcrossing.window);
      // Grab and ungrab crossings are the capture's; ReleaseCapture reports the leave.
      if (!window || m_capture != 0 || event.xcrossing.mode != NotifyNormal ||
          m_hover != window->m_id)
        return true;
      // Cleared before the handler runs, so the leave is reported once.
      m_hover = 0;
      if (window->m_visible) window->m_handler.OnLeave(*window);
      return true;
    }
    case FocusIn: {
      // Key grabs, such as a window manager's shortcut, take the focus for a moment and give it
      // back. They are no real change of focus.
      if (event.xfocus.mode == NotifyGrab || event.xfocus.mode == NotifyUngrab) return false;
      // Made before our last focus request: what it says is already out of date.
      if (event.xfocus.serial < m_focusSerial) return false;
      // These details speak of the pointer's position or of a child window, not of this window
      // gaining the keyboard.
      if (event.xfocus.detail == NotifyPointer || event.xfocus.detail == NotifyInferior)
        return false;
      // The server's word, not a request: asking for the focus again here would answer a
      // stale FocusIn with a new focus change, and two windows would pass it back and forth.
      X11Window* window = FindByHandle(event.xfocus.window);
      if (window && m_focus != window->m_id) SetFocus(window, false);
      return true;
    }
    case MappingNotify:
      // Another keyboard map (setxkbmap, a layout switch): key lookups use the new one.
      if (event.xmapping.request != MappingPointer) XRefreshKeyboardMapping(&event.xmapping);
      return false;
    case KeymapNotify:
      // Follows every FocusIn: the keys down as the focus came, so modifiers pressed or
      // released while another program had the keyboard are not left stuck.
      SyncModifiers(event.xkeymap.key_vector);
      return false;
    case FocusOut: {
      if (event.xfocus.mode == NotifyGrab || event.xfocus.mode == NotifyUngrab) return false;
      if (event.xfocus.serial < m_focusSerial) return false;
      if (event.xfocus.detail == NotifyPointer || event.xfocus.detail == NotifyInferior)
        return false;
      X11Window* window = FindByHandle(event.xfocus.window);
      if (!window || m_focus != window->m_id) return false;
      // Whether the focus went to another program or to another of our windows, the
      // FocusIn that follows (if any) says; until then nobody here has it.
      m_focus = 0;
      if (window->m_inputContext) XUnsetICFocus(window->m_inputContext);
      window->m_handler.OnFocus(*window, false);
      return true;
    }
    case Expose: {
      X11Window* window = FindByHandle(event.xexpose.window);
      if (!window || !window->m_visible) return false;
      // The surface still holds the picture: an expose is a copy, not a paint.
      window->m_backing->BeforeDrawing();
      // Expose rectangles are in client coordinates already, and Present clips them to the
      // surface, which may be smaller for a moment during a resize.
      window->Present(
          {{event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height}});
      return false;
    }
    case ConfigureNotify: {
      X11Window* window = FindByHandle(event.xconfigure.window);
      if (!window) return false;
      int x = event.xconfigure.x, y = event.xconfigure.y;
      // A synthetic event comes from the window manager and carries root coordinates by
      // convention. A real one is relative to the parent, which may be a frame.
      if (!event.xconfigure.send_event) {
        // Relative to the window manager's frame when reparented; ask for the root position.
        XWindow child = 0;
        XTranslateCoordinates(m_display, window->m_handle, m_root, 0, 0, &x, &y, &child);
      }
      const Rect bounds{x, y, event.xconfigure.width, event.xconfigure.height};
      // Compared with the surface, not with m_bounds, because SetBounds changes m_bounds in
      // advance. A pure move keeps the picture.
      if (bounds.width != window->m_backing->surface->Width() ||
          bounds.height != window->m_backing->surface->Height()) {
        // Set before the two calls below, since NewBacking and Invalidate both take their size
        // from it.
        window->m_bounds = bounds;
        window->NewBacking();
        window->m_invalid.clear();
        window->Invalidate();
      }
      window->m_bounds = bounds;
      window->m_handler.OnConfigure(*window, bounds);
      return true;
    }
    case ClientMessage: {
      X11Window* window = FindByHandle(event.xclient.window);
      if (window && event.xclient.format == 32 &&
          ::Atom(event.xclient.data.l[0]) == Intern("WM_DELETE_WINDOW")) {
        // A disabled window, such as the owner behind a modal dialog, ignores the close request.
        if (window->m_enabled) window->m_handler.OnClose(*window);
        return true;
      }
      return false;
    }
    case PropertyNotify:
      // A server time stamp that did not need any user input.
      m_lastTime = event.xproperty.time;
      return false;
    case SelectionRequest:
    case SelectionClear:
    case SelectionNotify:
      m_clipboard->Handle(event);
      return false;
    default:
      return false;
  }
}

EventSource::Dispatched X11WindowSystem::DispatchPending() {
  // The events waiting now, one at a time: a handler that runs a modal loop leaves the rest
  // to that loop.
  Dispatched result;
  // The count is fixed here, so events arriving meanwhile wait for the next call and a steady
  // stream cannot keep painting and timers from their turn.
  const int count = XEventsQueued(m_display, QueuedAfterFlush);
  for (int i = 0; i < count; ++i) {
    // A nested loop inside a handler may have used up the events counted above, and XNextEvent
    // would then block.
    if (XEventsQueued(m_display, QueuedAlready) == 0) break;
    XEvent event;
    XNextEvent(m_display, &event);
    ++result.events;
    if (Handle(event)) result.resetsIdle = true;
  }
  XFlush(m_display);
  return result;
}

// Does nothing when the window is hidden or has no invalid area, so UpdateNow may be called
// freely.
void X11WindowSystem::Paint(X11Window* window) {
  if (!window->m_visible || window->m_invalid.empty()) return;
  // Taken before OnPaint, so what the handler invalidates while painting is kept for the next
  // round instead of being erased.
  const std::vector<Rect> dirty = std::exchange(window->m_invalid, {});
  window->m_backing->BeforeDrawing();
  {
    Canvas canvas(*window->m_backing->surface);
    canvas.ClipRects(dirty);
    const uint64_t id = window->m_id;
    window->m_handler.OnPaint(*window, canvas, dirty);
    window = Find(id);  // the handler may have destroyed it
  }
  if (window) window->Present(dirty);
  XFlush(m_display);
}

bool X11WindowSystem::PaintPending() {
  // Collects ids first, because paint handlers may create or destroy windows and so change the
  // list being walked. Each one is looked up again before its turn.
  std::vector<uint64_t> ids;
  for (X11Window* window : m_windows)
    if (window->m_visible && !window->m_invalid.empty()) ids.push_back(window->m_id);
  for (uint64_t id : ids)
    if (X11Window* window = Find(id)) Paint(window);
  // Tells whether there was something to paint at the start, even if a window went away since.
  return !ids.empty();
}

bool X11WindowSystem::HasPending() const {
  return XEventsQueued(m_display, QueuedAfterReading) > 0;
}

void X11WindowSystem::Wait(std::optional<uint64_t> deadlineMs) {
  // Requests still in Xlib's buffer have to go out before sleeping, or the replies and events we
  // wait for would not come.
  XFlush(m_display);
  // Events already read into Xlib's queue no longer make the socket readable, so poll would sleep
  // beside them.
  if (XEventsQueued(m_display, QueuedAfterReading) > 0) return;
  int timeout = -1;
  if (deadlineMs) {
    const uint64_t now = m_clock.NowMs();
    // With a deadline of 1500 and a clock at 1200 it waits 300 ms; a deadline already passed gives
    // 0, and none gives -1, which waits without limit. The cap of 2^30 ms, about 12 days, keeps
    // the value within an int.
    timeout = *deadlineMs <= now ? 0 : int(std::min<uint64_t>(*deadlineMs - now, 1u << 30));
  }
  pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
  // The result is not looked at: a signal, an event, a wake-up and a timeout all just return, so
  // the caller must check again what there is to do.
  poll(fds, 2, timeout);
  char drain[64];
  // Empties the pipe, so any number of Wake calls made before this point end a single wait. A byte
  // left behind would end the next wait at once.
  while (read(m_wakeRead, drain, sizeof drain) > 0) {
  }
}

// Touches the pipe alone and makes no Xlib call. The byte stays in the pipe, so a Wake sent just
// before Wait begins to poll is not lost.
void X11WindowSystem::Wake() {
  const char byte = 1;
  // A full pipe already wakes the loop.
  [[maybe_unused]] const ssize_t written = write(m_wakeWrite, &byte, 1);
}

}  // namespace ui
