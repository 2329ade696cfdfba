/* Real input for the end-to-end tests, through the X server's XTEST extension (as a user would give it):
 *
 *   xinput window TITLE            print the window's root position and size: "x y width height"
 *   xinput click X Y               move the pointer to root position (X, Y) and click the first button
 *   xinput key NAME...             press and release each key (X keysym names: Down, Return, Escape, ...);
 *                                  a chord joins names with plus signs: Control_L+s, Control_L+Shift_L+z
 *   xinput drag X Y [X Y]...       press the first button at the first position, move through the others in
 *                                  small steps, release at the last
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static Window find(Display* d, Window w, const char* title) {
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) {
    int match = strcmp(name, title) == 0;
    XFree(name);
    XWindowAttributes a;
    if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
  }
  Window root, parent, *children = NULL;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = find(d, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d || argc < 2) return 2;
  if (strcmp(argv[1], "window") == 0 && argc == 3) {
    Window w = find(d, DefaultRootWindow(d), argv[2]);
    if (!w) return 1;
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    int x, y;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    printf("%d %d %d %d\n", x, y, a.width, a.height);
  } else if (strcmp(argv[1], "click") == 0 && argc == 4) {
    XTestFakeMotionEvent(d, -1, atoi(argv[2]), atoi(argv[3]), 0);
    XSync(d, False);
    usleep(50000);
    XTestFakeButtonEvent(d, 1, True, 0);
    XSync(d, False);
    usleep(30000);
    XTestFakeButtonEvent(d, 1, False, 0);
  } else if (strcmp(argv[1], "drag") == 0 && argc >= 6 && argc % 2 == 0) {
    int x = atoi(argv[2]), y = atoi(argv[3]);
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XSync(d, False);
    usleep(100000);
    XTestFakeButtonEvent(d, 1, True, 0);
    XSync(d, False);
    usleep(100000);
    for (int i = 4; i + 1 < argc; i += 2) {
      int tx = atoi(argv[i]), ty = atoi(argv[i + 1]);
      for (int step = 1; step <= 20; ++step) {
        XTestFakeMotionEvent(d, -1, x + (tx - x) * step / 20, y + (ty - y) * step / 20, 0);
        XSync(d, False);
        usleep(25000);
      }
      x = tx;
      y = ty;
      usleep(150000);
    }
    XTestFakeButtonEvent(d, 1, False, 0);
  } else if (strcmp(argv[1], "key") == 0) {
    for (int i = 2; i < argc; ++i) {
      /* A chord such as Control_L+Shift_L+s: every key pressed in order, released in reverse. */
      KeyCode codes[8];
      int n = 0;
      char* names = strdup(argv[i]);
      for (char* name = strtok(names, "+"); name && n < 8; name = strtok(NULL, "+")) {
        codes[n] = XKeysymToKeycode(d, XStringToKeysym(name));
        if (!codes[n]) return 1;
        ++n;
      }
      free(names);
      if (n == 0) return 1;
      for (int k = 0; k < n; ++k) {
        XTestFakeKeyEvent(d, codes[k], True, 0);
        XSync(d, False);
        usleep(20000);
      }
      for (int k = n - 1; k >= 0; --k) {
        XTestFakeKeyEvent(d, codes[k], False, 0);
        XSync(d, False);
        usleep(k == 0 ? 60000 : 10000);
      }
    }
  } else {
    return 2;
  }
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
