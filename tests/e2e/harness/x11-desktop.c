/* The bits of a desktop the whole-application tests need and Xvfb lacks: a
 * system tray that docks the application's icon, and a mouse and keyboard to
 * use it with. Driven one command a line on stdin, one answer a line on
 * stdout ("ok ..." or "err ..."):
 *
 *   tray            become the screen's tray manager
 *   dock <ms>       wait for an icon to ask to dock, and dock it (at once when one
 *                   is docked and still there; a gone icon makes room for the next)
 *   click <button>  press and release a mouse button over the docked icon
 *   menu <ms>       right-click the icon and wait for its menu to be shown
 *                   ("ok grabbed" once it holds the pointer, "ok shown" when no sign came)
 *   key <keysym>    press and release a key (goes to whoever holds the grab)
 *   clipboard <ms>  the CLIPBOARD selection as UTF-8 text, hex-encoded
 *                   ("ok" alone when it is empty; "err" when nobody owns it)
 *
 * Built by the tests with the system's C compiler (libX11, libXtst). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { TRAY_SIZE = 32, MARGIN = 8 };

static Display *display;
static Window tray;
static Window docked;
static Window requestor;
static int x_errors;

/* A window that went away between its dock request and our answer is not a
 * reason to end: count it and go on. */
static int ignore_x_error(Display *d, XErrorEvent *e) {
    (void)d;
    (void)e;
    ++x_errors;
    return 0;
}

static void pause_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

static long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

static void send_client(Window to, Window about, Atom type, long mask, long l0, long l1, long l2, long l3) {
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = about;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    XSendEvent(display, to, False, mask, &event);
}

static int become_tray(void) {
    int screen = DefaultScreen(display);
    XSetWindowAttributes attributes;
    memset(&attributes, 0, sizeof attributes);
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, screen);
    tray = XCreateWindow(display, DefaultRootWindow(display), DisplayWidth(display, screen) - TRAY_SIZE - MARGIN,
                         DisplayHeight(display, screen) - TRAY_SIZE - MARGIN, TRAY_SIZE, TRAY_SIZE, 0,
                         CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    /* Told when a docked icon goes away, so the next application's can dock. */
    XSelectInput(display, tray, SubstructureNotifyMask);
    XMapRaised(display, tray);
    char name[64];
    snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", screen);
    Atom selection = XInternAtom(display, name, False);
    XSetSelectionOwner(display, selection, tray, CurrentTime);
    if (XGetSelectionOwner(display, selection) != tray) return 0;
    send_client(DefaultRootWindow(display), DefaultRootWindow(display), XInternAtom(display, "MANAGER", False),
                StructureNotifyMask, CurrentTime, (long)selection, (long)tray, 0);
    XSync(display, False);
    return 1;
}

static void pump(void) {
    Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == DestroyNotify && event.xdestroywindow.window == docked) {
            docked = 0;
            continue;
        }
        /* opcode 0 is SYSTEM_TRAY_REQUEST_DOCK */
        if (event.type != ClientMessage || event.xclient.message_type != opcode || event.xclient.data.l[1] != 0 ||
            docked != 0)
            continue;
        Window icon = (Window)event.xclient.data.l[2];
        int before = x_errors;
        XReparentWindow(display, icon, tray, 0, 0);
        XSync(display, False);
        if (x_errors != before) continue;
        XResizeWindow(display, icon, TRAY_SIZE, TRAY_SIZE);
        XMapRaised(display, icon);
        /* XEMBED_EMBEDDED_NOTIFY is 0 */
        send_client(icon, icon, XInternAtom(display, "_XEMBED", False), NoEventMask, CurrentTime, 0, 0, (long)tray);
        XSync(display, False);
        docked = icon;
    }
}

static void click(unsigned button) {
    int screen = DefaultScreen(display);
    /* Windows shown meanwhile may cover the tray. */
    XRaiseWindow(display, tray);
    XSync(display, False);
    pause_ms(100);
    /* Icons take the size they like (GTK's is 16 px) at the tray's corner. */
    XTestFakeMotionEvent(display, screen, DisplayWidth(display, screen) - MARGIN - TRAY_SIZE + 6,
                         DisplayHeight(display, screen) - MARGIN - TRAY_SIZE + 6, CurrentTime);
    XSync(display, False);
    pause_ms(100);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XSync(display, False);
    pause_ms(50);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
}

/* A viewable menu window straight under the root: GTK maps its popup menus
 * there, override-redirect, typed _NET_WM_WINDOW_TYPE_POPUP_MENU. */
static int menu_shown(void) {
    Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    Atom popup = XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    Atom dropdown = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False);
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    int found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        Atom actual;
        int format;
        unsigned long n, left;
        unsigned char *data = NULL;
        if (XGetWindowProperty(display, children[i], type, 0, 16, False, XA_ATOM, &actual, &format, &n, &left,
                               &data) == Success &&
            data != NULL && format == 32) {
            const Atom *types = (const Atom *)data;
            for (unsigned long j = 0; j < n; ++j)
                if (types[j] == popup || types[j] == dropdown) found = 1;
        }
        if (data != NULL) XFree(data);
    }
    if (children != NULL) XFree(children);
    return found;
}

/* Keys sent before the menu holds the keyboard go to whoever had the focus,
 * so the answer waits for the menu: shown, and holding the pointer. GTK maps
 * the menu, grabs the pointer, then the keyboard, in one call; the pointer
 * grab is what another client can see, as the pointer leaving the icon
 * "because of a grab". The keyboard's follows it in the same call. */
static int open_menu(long timeout_ms) {
    XSelectInput(display, tray, SubstructureNotifyMask | EnterWindowMask | LeaveWindowMask);
    XEvent event;
    while (XCheckWindowEvent(display, tray, LeaveWindowMask, &event)) {
    }
    click(3);
    long until = now_ms() + timeout_ms;
    long shown_at = 0;
    int grabbed = 0;
    for (;;) {
        while (!grabbed && XCheckWindowEvent(display, tray, LeaveWindowMask, &event))
            grabbed = event.xcrossing.mode == NotifyGrab;
        if (shown_at == 0 && menu_shown()) shown_at = now_ms();
        /* A menu drawn under the pointer takes it before the grab, which then
         * moves nothing: no sign comes, and the menu is what there is. */
        if (shown_at != 0 && (grabbed || now_ms() - shown_at > 1000)) break;
        if (now_ms() >= until) return 0;
        pause_ms(20);
    }
    XSync(display, False);
    return grabbed ? 2 : 1;
}

static int key(const char *name) {
    KeySym sym = XStringToKeysym(name);
    if (sym == NoSymbol) return 0;
    KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return 0;
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XSync(display, False);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
    pause_ms(150);
    return 1;
}

/* Asks the CLIPBOARD owner for its text and prints the answer line. */
static void read_clipboard(long timeout_ms) {
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom property = XInternAtom(display, "VEZOROR_CLIPBOARD", False);
    if (XGetSelectionOwner(display, clipboard) == None) {
        printf("err nobody owns the clipboard\n");
        return;
    }
    if (requestor == 0)
        requestor = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XDeleteProperty(display, requestor, property);
    XConvertSelection(display, clipboard, utf8, property, requestor, CurrentTime);
    XSync(display, False);
    long until = now_ms() + timeout_ms;
    for (;;) {
        XEvent event;
        if (XCheckTypedWindowEvent(display, requestor, SelectionNotify, &event)) {
            if (event.xselection.property == None) {
                printf("err the owner refused UTF8_STRING\n");
                return;
            }
            break;
        }
        if (now_ms() >= until) {
            printf("err the owner did not answer\n");
            return;
        }
        pause_ms(10);
    }
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char *data = NULL;
    if (XGetWindowProperty(display, requestor, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &left, &data) != Success) {
        printf("err the answer could not be read\n");
        return;
    }
    printf("ok");
    if (count > 0) printf(" ");
    for (unsigned long i = 0; i < count && format == 8; ++i) printf("%02x", data[i]);
    printf("\n");
    if (data != NULL) XFree(data);
}

int main(void) {
    display = XOpenDisplay(NULL);
    if (display == NULL) {
        printf("err no X display\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_error);
    setvbuf(stdout, NULL, _IOLBF, 0);
    char line[256];
    while (fgets(line, sizeof line, stdin) != NULL) {
        line[strcspn(line, "\r\n")] = '\0';
        char *argument = strchr(line, ' ');
        if (argument != NULL) *argument++ = '\0';
        if (strcmp(line, "tray") == 0) {
            printf(become_tray() ? "ok\n" : "err the tray selection is held by another client\n");
        } else if (strcmp(line, "dock") == 0) {
            long until = now_ms() + (argument ? atol(argument) : 10000);
            pump();
            while (docked == 0 && now_ms() < until) {
                pump();
                pause_ms(20);
            }
            if (docked != 0) printf("ok %lu\n", (unsigned long)docked);
            else printf("err no icon asked to dock\n");
        } else if (strcmp(line, "click") == 0 && argument != NULL) {
            pump();
            click((unsigned)atoi(argument));
            printf("ok\n");
        } else if (strcmp(line, "menu") == 0) {
            pump();
            int shown = open_menu(argument ? atol(argument) : 5000);
            printf(shown == 2 ? "ok grabbed\n" : shown == 1 ? "ok shown\n" : "err no menu was shown\n");
        } else if (strcmp(line, "clipboard") == 0) {
            read_clipboard(argument ? atol(argument) : 5000);
        } else if (strcmp(line, "key") == 0 && argument != NULL) {
            printf(key(argument) ? "ok\n" : "err unknown key %s\n", argument);
        } else {
            printf("err unknown command %s\n", line);
        }
    }
    if (tray != 0) XDestroyWindow(display, tray);
    XCloseDisplay(display);
    return 0;
}
