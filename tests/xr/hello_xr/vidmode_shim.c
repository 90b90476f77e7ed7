/* Preloaded under a stock OpenXR sample whose window code asks the X server for its video
 * modes: a virtual framebuffer has no such extension, so this answers with the one mode of
 * the screen as it is. */
#include <X11/Xlib.h>
#include <stdlib.h>

typedef struct {
  unsigned int dotclock;
  unsigned short hdisplay, hsyncstart, hsyncend, htotal, hskew;
  unsigned short vdisplay, vsyncstart, vsyncend, vtotal;
  unsigned int flags;
  int privsize;
  int* private_data;
} ModeInfo;

__attribute__((visibility("default"))) Bool XF86VidModeGetAllModeLines(Display* dpy, int screen, int* count,
                                                                         ModeInfo*** modes) {
  ModeInfo** list = calloc(2, sizeof *list);
  ModeInfo* m = calloc(1, sizeof *m);
  if (!list || !m) {
    free(list);
    free(m);
    return False;
  }
  m->hdisplay = m->hsyncstart = m->hsyncend = m->htotal = (unsigned short)DisplayWidth(dpy, screen);
  m->vdisplay = m->vsyncstart = m->vsyncend = m->vtotal = (unsigned short)DisplayHeight(dpy, screen);
  m->dotclock = 60u * m->htotal * m->vtotal / 1000u;
  list[0] = m;
  *count = 1;
  *modes = list;
  return True;
}

__attribute__((visibility("default"))) Bool XF86VidModeSwitchToMode(Display* dpy, int screen, ModeInfo* mode) {
  (void)dpy, (void)screen, (void)mode;
  return True;
}

__attribute__((visibility("default"))) Bool XF86VidModeSetViewPort(Display* dpy, int screen, int x, int y) {
  (void)dpy, (void)screen, (void)x, (void)y;
  return True;
}
