// xwatch: watches a program's windows from outside, on the X server, for the
// benchmark (bench/run). Times are CLOCK_MONOTONIC milliseconds.
//
//   xwatch launch TITLE [--first-frame] -- PROGRAM ARGS...
//       Starts PROGRAM and waits for a top-level window titled TITLE to be
//       mapped. Prints "pid P", "window W", "mapped_ms T" (from just before
//       the exec). With --first-frame it then waits until the top-left
//       160x120 of the window (where the splash's clip is drawn) holds a
//       pixel of another colour than the window's bottom-right corner (the
//       plain panel), checking after every damage to the window, and prints
//       "frame_ms T". Prints "ready", then stays until PROGRAM exits and
//       exits with its status (so PROGRAM stays its child).
//   xwatch click WINDOW X Y TITLE
//       A real (XTEST) left click at the window's point (X, Y); prints
//       "mapped_ms T": from the button press to the mapping of a window
//       titled TITLE.
//   xwatch damage WINDOW SECONDS
//       Every damage rectangle the window gets in SECONDS, one line each:
//       "T X Y W H" (T when it arrived here).
//   xwatch uploads WINDOW SECONDS
//       Every picture the program that owns WINDOW sends the X server in
//       SECONDS (its PutImage and MIT-SHM ShmPutImage requests, read through
//       the RECORD extension), one line each: "T X Y W H DRAWABLE" with the
//       place it goes to; T is the X server's time in milliseconds. Unlike
//       damage, which reports whole boxes, this is what the program
//       repainted.
//   xwatch clicks WINDOW X Y COUNT GAP_MS [--ping-each]
//       COUNT real clicks at the window's point (X, Y), GAP_MS apart. With
//       --ping-each, _NET_WM_PINGs follow every click back to back for most
//       of the gap; the program's GUI thread answers each as soon as it is
//       free, so the slowest answer is how long the click held it: prints
//       "click LONGEST_MS" for each. Last, one ping after the final click:
//       "after LATENCY_MS", how long the GUI thread still had queued input.
//   xwatch keys WINDOW KEYSYM COUNT GAP_MS
//       Gives the window the input focus, then presses and releases the key
//       (an X keysym name, e.g. Left) COUNT times, GAP_MS apart, through
//       XTEST; then one ping, as for clicks: "after LATENCY_MS".
//
// Exit status 2 on bad use, 3 when something does not happen within 30 s.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/record.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kTimeoutMs = 30000;

double NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

[[noreturn]] void Fail(int status, const char* what)
{
    std::fprintf(stderr, "xwatch: %s\n", what);
    std::exit(status);
}

Display* Open()
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        Fail(2, "cannot open the display");
    return dpy;
}

std::string TitleOf(Display* dpy, Window w)
{
    Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (!title.empty())
            return title;
    }
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// Waits up to `untilMs` for the next event; false on time-out.
bool NextEvent(Display* dpy, XEvent* ev, double untilMs)
{
    while (!XPending(dpy)) {
        double left = untilMs - NowMs();
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left) + 1);
    }
    XNextEvent(dpy, ev);
    return true;
}

// Waits for a top-level window titled `title` to be mapped; root must be
// selected for SubstructureNotify. Windows mapped under another title are
// watched for their title to change.
Window WaitMapped(Display* dpy, const std::string& title, double untilMs, double* mappedMs)
{
    std::vector<Window> mapped;
    XEvent ev;
    while (NextEvent(dpy, &ev, untilMs)) {
        Window candidate = None;
        if (ev.type == MapNotify) {
            candidate = ev.xmap.window;
            mapped.push_back(candidate);
            XSelectInput(dpy, candidate, PropertyChangeMask);
        } else if (ev.type == PropertyNotify) {
            for (Window w : mapped)
                if (w == ev.xproperty.window)
                    candidate = w;
        }
        if (candidate == None)
            continue;
        double t = NowMs();
        if (TitleOf(dpy, candidate) == title) {
            *mappedMs = t;
            return candidate;
        }
        // Under a reparenting window manager the frame is what root sees
        // mapped; the program's window is its child.
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(dpy, candidate, &root, &parent, &children, &count)) {
            Window found = None;
            for (unsigned k = 0; k < count && found == None; ++k)
                if (TitleOf(dpy, children[k]) == title)
                    found = children[k];
            if (children)
                XFree(children);
            if (found != None) {
                *mappedMs = t;
                return found;
            }
        }
    }
    return None;
}

// Whether the top-left 160x120 of the window shows anything but the colour
// of its bottom-right corner.
bool ShowsPicture(Display* dpy, Window w)
{
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.width < 8 || attrs.height < 8)
        return false;
    XImage* img = XGetImage(dpy, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!img)
        return false;
    unsigned long plain = XGetPixel(img, attrs.width - 4, attrs.height - 4);
    bool picture = false;
    for (int y = 8; y < 120 && y < attrs.height && !picture; y += 4)
        for (int x = 8; x < 160 && x < attrs.width && !picture; x += 4)
            picture = XGetPixel(img, x, y) != plain;
    XDestroyImage(img);
    return picture;
}

int Launch(int argc, char** argv)
{
    if (argc < 4)
        Fail(2, "usage: xwatch launch TITLE [--first-frame] -- PROGRAM ARGS...");
    std::string title = argv[2];
    bool firstFrame = false;
    int i = 3;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--first-frame") == 0)
            firstFrame = true;
    if (i + 1 >= argc)
        Fail(2, "no program after --");
    char** program = argv + i + 1;

    Display* dpy = Open();
    int damageEvent = 0, damageError = 0;
    if (firstFrame && !XDamageQueryExtension(dpy, &damageEvent, &damageError))
        Fail(2, "the X server has no DAMAGE extension");
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);

    std::fflush(stdout);
    double start = NowMs();
    pid_t pid = fork();
    if (pid == 0) {
        close(ConnectionNumber(dpy));
        execvp(program[0], program);
        std::perror("xwatch: exec");
        _exit(127);
    }
    if (pid < 0)
        Fail(2, "fork failed");
    std::printf("pid %d\n", static_cast<int>(pid));
    std::fflush(stdout);

    double mappedAt = 0;
    Window w = WaitMapped(dpy, title, start + kTimeoutMs, &mappedAt);
    if (w == None)
        Fail(3, "the window was not mapped in time");
    std::printf("window %lu\nmapped_ms %.3f\n", w, mappedAt - start);
    std::fflush(stdout);

    if (firstFrame) {
        Damage damage = XDamageCreate(dpy, w, XDamageReportNonEmpty);
        XSync(dpy, False);
        double until = start + kTimeoutMs;
        XEvent ev;
        bool shown = ShowsPicture(dpy, w);
        double frameAt = NowMs();
        while (!shown) {
            if (!NextEvent(dpy, &ev, until))
                Fail(3, "no picture in the window in time");
            if (ev.type == damageEvent + XDamageNotify) {
                frameAt = NowMs();
                XDamageSubtract(dpy, damage, None, None);
                shown = ShowsPicture(dpy, w);
            }
        }
        XDamageDestroy(dpy, damage);
        std::printf("frame_ms %.3f\n", frameAt - start);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    XCloseDisplay(dpy);

    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Click(int argc, char** argv)
{
    if (argc != 6)
        Fail(2, "usage: xwatch click WINDOW X Y TITLE");
    Window w = std::strtoul(argv[2], nullptr, 0);
    int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
    std::string title = argv[5];
    Display* dpy = Open();
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor))
        Fail(2, "the X server has no XTEST extension");
    Window root = DefaultRootWindow(dpy), child = None;
    int rx = 0, ry = 0;
    XTranslateCoordinates(dpy, w, root, x, y, &rx, &ry, &child);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), rx, ry, CurrentTime);
    XSync(dpy, False);
    double start = NowMs();
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
    double mappedAt = 0;
    if (WaitMapped(dpy, title, start + kTimeoutMs, &mappedAt) == None)
        Fail(3, "the window was not mapped in time");
    std::printf("mapped_ms %.3f\n", mappedAt - start);
    XCloseDisplay(dpy);
    return 0;
}

int DamageLog(int argc, char** argv)
{
    if (argc != 4)
        Fail(2, "usage: xwatch damage WINDOW SECONDS");
    Window w = std::strtoul(argv[2], nullptr, 0);
    double seconds = std::atof(argv[3]);
    Display* dpy = Open();
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(dpy, &damageEvent, &damageError))
        Fail(2, "the X server has no DAMAGE extension");
    XDamageCreate(dpy, w, XDamageReportRawRectangles);
    XSync(dpy, False);
    // Creating the damage object reports the whole window once; that is not
    // a repaint, so drop what has arrived so far.
    XEvent ev;
    while (XPending(dpy))
        XNextEvent(dpy, &ev);
    struct Rect
    {
        double t;
        int x, y, w, h;
    };
    std::vector<Rect> log;
    log.reserve(100000);
    double until = NowMs() + seconds * 1e3;
    while (NextEvent(dpy, &ev, until)) {
        if (ev.type != damageEvent + XDamageNotify)
            continue;
        const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(ev);
        log.push_back({NowMs(), d.area.x, d.area.y, d.area.width, d.area.height});
    }
    for (const Rect& r : log)
        std::printf("%.3f %d %d %d %d\n", r.t, r.x, r.y, r.w, r.h);
    XCloseDisplay(dpy);
    return 0;
}

struct Upload
{
    double t;
    unsigned drawable;
    int x, y, w, h;
};

struct UploadLog
{
    int shmOpcode = -1;
    std::vector<Upload> uploads;
};

// The requests come as the program sent them, in this machine's byte order.
template <typename T> T Field(const unsigned char* request, size_t offset)
{
    T value;
    std::memcpy(&value, request + offset, sizeof value);
    return value;
}

void OnRecorded(XPointer closure, XRecordInterceptData* data)
{
    auto& log = *reinterpret_cast<UploadLog*>(closure);
    const auto* request = static_cast<const unsigned char*>(data->data);
    if (data->category == XRecordFromClient && data->data_len * 4 >= 24) {
        const double t = static_cast<double>(data->server_time);
        if (request[0] == 72) // PutImage: drawable @4, width @12, height @14, x @16, y @18
            log.uploads.push_back({t, Field<uint32_t>(request, 4), Field<int16_t>(request, 16),
                                   Field<int16_t>(request, 18), Field<uint16_t>(request, 12),
                                   Field<uint16_t>(request, 14)});
        else if (request[0] == log.shmOpcode && request[1] == 3 && data->data_len * 4 >= 40)
            // ShmPutImage: drawable @4, width @20, height @22, x @24, y @26
            log.uploads.push_back({t, Field<uint32_t>(request, 4), Field<int16_t>(request, 24),
                                   Field<int16_t>(request, 26), Field<uint16_t>(request, 20),
                                   Field<uint16_t>(request, 22)});
    }
    XRecordFreeData(data);
}

int Uploads(int argc, char** argv)
{
    if (argc != 4)
        Fail(2, "usage: xwatch uploads WINDOW SECONDS");
    XRecordClientSpec client = std::strtoul(argv[2], nullptr, 0);
    const double seconds = std::atof(argv[3]);
    Display* control = Open();
    Display* data = Open();
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control, &major, &minor))
        Fail(2, "the X server has no RECORD extension");
    UploadLog log;
    int event = 0, error = 0;
    if (!XQueryExtension(control, "MIT-SHM", &log.shmOpcode, &event, &error))
        log.shmOpcode = -1;
    XRecordRange* ranges[2] = {XRecordAllocRange(), XRecordAllocRange()};
    ranges[0]->core_requests = {72, 72};
    int nranges = 1;
    if (log.shmOpcode > 0) {
        ranges[1]->ext_requests.ext_major = {static_cast<unsigned char>(log.shmOpcode),
                                             static_cast<unsigned char>(log.shmOpcode)};
        ranges[1]->ext_requests.ext_minor = {3, 3};
        nranges = 2;
    }
    XRecordContext context =
        XRecordCreateContext(control, XRecordFromServerTime, &client, 1, ranges, nranges);
    XFree(ranges[0]);
    XFree(ranges[1]);
    if (!context)
        Fail(2, "cannot record the window's client");
    XSync(control, False);
    if (!XRecordEnableContextAsync(data, context, &OnRecorded, reinterpret_cast<XPointer>(&log)))
        Fail(2, "cannot start recording");
    const double until = NowMs() + seconds * 1e3;
    for (double now = NowMs(); now < until; now = NowMs()) {
        pollfd fd{ConnectionNumber(data), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(until - now) + 1);
        XRecordProcessReplies(data);
    }
    XRecordDisableContext(control, context);
    XSync(control, False);
    XRecordProcessReplies(data);
    XRecordFreeContext(control, context);
    for (const Upload& u : log.uploads)
        std::printf("%.3f %d %d %d %d 0x%x\n", u.t, u.x, u.y, u.w, u.h, u.drawable);
    XCloseDisplay(data);
    XCloseDisplay(control);
    return 0;
}

// Sends the window a _NET_WM_PING and waits for the answer, which the
// program sends to the root window from its GUI thread (Qt for the
// StructureNotify and SubstructureRedirect masks: root must be selected for
// StructureNotify). Milliseconds from sending to the answer.
double Ping(Display* dpy, Window w, unsigned long id)
{
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(ping);
    ev.xclient.data.l[1] = static_cast<long>(id);
    ev.xclient.data.l[2] = static_cast<long>(w);
    const double start = NowMs();
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XFlush(dpy);
    XEvent reply;
    while (NextEvent(dpy, &reply, start + 120000)) {
        if (reply.type == ClientMessage && reply.xclient.message_type == protocols &&
            static_cast<Atom>(reply.xclient.data.l[0]) == ping &&
            static_cast<unsigned long>(reply.xclient.data.l[1]) == id)
            return NowMs() - start;
    }
    Fail(3, "the window did not answer a ping");
}

// COUNT inputs, GAP_MS apart, each sent by `send`; with pingEach each is
// followed by pings for most of the gap, and "LABEL LONGEST_MS" printed. Last,
// one ping: "after LATENCY_MS".
template <typename Send>
void Inputs(Display* dpy, Window w, int count, double gapMs, bool pingEach, const char* label, Send send)
{
    unsigned long id = 1;
    for (int i = 0; i < count; ++i) {
        const double start = NowMs();
        send();
        XFlush(dpy);
        if (pingEach) {
            double longest = 0;
            const double until = start + std::min(gapMs * 0.8, 500.0);
            while (NowMs() < until)
                longest = std::max(longest, Ping(dpy, w, id++));
            std::printf("%s %.3f\n", label, longest);
        }
        const double next = start + gapMs;
        while (NowMs() < next)
            usleep(static_cast<useconds_t>(std::max(0.0, next - NowMs()) * 1000));
    }
    std::printf("after %.3f\n", Ping(dpy, w, id++));
}

int Clicks(int argc, char** argv)
{
    if (argc != 7 && argc != 8)
        Fail(2, "usage: xwatch clicks WINDOW X Y COUNT GAP_MS [--ping-each]");
    Window w = std::strtoul(argv[2], nullptr, 0);
    int x = std::atoi(argv[3]), y = std::atoi(argv[4]), count = std::atoi(argv[5]);
    double gapMs = std::atof(argv[6]);
    bool pingEach = argc == 8 && std::strcmp(argv[7], "--ping-each") == 0;
    Display* dpy = Open();
    Window root = DefaultRootWindow(dpy), child = None;
    int rx = 0, ry = 0;
    XTranslateCoordinates(dpy, w, root, x, y, &rx, &ry, &child);
    XSelectInput(dpy, root, StructureNotifyMask);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), rx, ry, CurrentTime);
    XSync(dpy, False);
    Inputs(dpy, w, count, gapMs, pingEach, "click", [&] {
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    });
    XCloseDisplay(dpy);
    return 0;
}

int Keys(int argc, char** argv)
{
    if (argc != 6)
        Fail(2, "usage: xwatch keys WINDOW KEYSYM COUNT GAP_MS");
    Window w = std::strtoul(argv[2], nullptr, 0);
    const int count = std::atoi(argv[4]);
    const double gapMs = std::atof(argv[5]);
    Display* dpy = Open();
    const KeySym sym = XStringToKeysym(argv[3]);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (code == 0)
        Fail(2, "no such key on this keyboard");
    XSelectInput(dpy, DefaultRootWindow(dpy), StructureNotifyMask);
    // No window manager hands out the focus: give it to the window, as a
    // click on its frame would.
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    Inputs(dpy, w, count, gapMs, false, "key", [&] {
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    });
    XCloseDisplay(dpy);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "launch") == 0)
        return Launch(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "click") == 0)
        return Click(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "clicks") == 0)
        return Clicks(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "keys") == 0)
        return Keys(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "damage") == 0)
        return DamageLog(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "uploads") == 0)
        return Uploads(argc, argv);
    Fail(2, "usage: xwatch launch|click|clicks|keys|damage|uploads ...");
}
