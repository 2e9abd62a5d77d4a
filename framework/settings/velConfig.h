// Settings dialog: a modal window with the information tab "情報" (a report of the platform and of
// every page's choice) and one tab per registered page. Pages are plug-ins with a fixed table of
// operations; the shell owns the window, the tabs, OK and Cancel, the profile section and the
// first-start logic ("default" key), and lays out page controls in units of the GUI font's height
// (u; sizes below in eighths of u, margin m = 4u/8, button height 2u).
//
// The application core calls velMswConfigInstallClass before velMswInit, so that the window module's
// set-up registers the dialog class. Main thread only; the dialog and its sub-dialogs run their own
// modal loops (platform/Dialog.h drives them headless).
#pragma once

#include <cstdint>

#include "framework/memory/velMemory.h"
#include "platform/Dialog.h"
#include "platform/Window.h"

struct VelConfigPlugin;

// The dialog description, built by the caller. Initialise with velConfigDialogInit.
struct VelConfigDialog {
  uint16_t icon;
  const char16_t* title;
  const char16_t* section;  // null or empty: "Config"
  const char16_t* report;   // extra report text, or null
  VelList pages;            // VelConfigPlugin records in tab order
};

struct VelConfigPlugin {
  const char16_t* name;  // the tab's text
  bool (*pluginOnInit)(VelConfigPlugin* page, bool defaults, bool warn);
  void (*pluginFree)(VelConfigPlugin* page, bool save);
  void (*pluginShow)(VelConfigPlugin* page);
  void (*pluginHide)(VelConfigPlugin* page);
  bool (*pluginIsOwnControl)(VelConfigPlugin* page, platform::HCONTROL control);
  void (*pluginOnCommand)(VelConfigPlugin* page, uint32_t code, platform::HCONTROL control);
  void (*pluginGetReport)(char16_t* buffer, uint32_t capacity, VelConfigPlugin* page);
  VelListLink link;
  // Set by the shell before first use.
  VelConfigDialog* dialog;
  uint32_t tabIndex;
  const char16_t* profilePath;
  const char16_t* section;
  void* instance;
  platform::HWND window;             // the dialog
  platform::HCONTROL tab;            // the tab control
  platform::HWND parentWindow;       // where page controls go: the dialog or a sub-dialog ...
  platform::HCONTROL parentControl;  // ... inside the tab control (null in a sub-dialog)
  int32_t areaX, areaY, areaWidth, areaHeight;
  int32_t indent;
  int32_t cursor;
};

// Sets up the description's page list (empty, pages linked through VelConfigPlugin::link).
void velConfigDialogInit(VelConfigDialog* dialog);
// Appends a page; the list owns it until the dialog frees it (pluginFree).
void velConfigDialogAddPage(VelConfigDialog* dialog, VelConfigPlugin* page);

// Installs the class set-up and teardown into the window module (velMswSetDialogHooks).
void velMswConfigInstallClass();
// The class set-up and teardown themselves (run by velMswInit and velMswTerm).
void velMswConfigClassSetUp();
void velMswConfigClassRelease();
// The layout unit u.
int32_t velMswConfigGetUnit();

// 1 after OK (or the automatic acceptance), VEL_IO_ERROR when cancelled or closed, VEL_CREATE_FAILED
// when the window cannot be created. Frees every page (saving them after OK).
int32_t velMswConfigShow(VelConfigDialog* dialog, bool show, bool warn);
// False when the last velMswConfigShow could not write the settings to the profile (it logged a
// warning naming the file and left the file as it was).
bool velMswConfigSettingsWritten();

using VelConfigSubDialogCallback = platform::LRESULT (*)(void* user, platform::HWND window, uint32_t message,
                                                         platform::WPARAM wParam, platform::LPARAM lParam);
// A nested modal window for a page (capture dialogs): width and height in eighths of u. The callback
// receives every message from WM_CREATE on and ends the loop with postQuitMessage. Returns the window
// it ran (already destroyed on return; compare only), or null when it could not be created.
platform::HWND velMswConfigRunSubDialog(VelConfigPlugin* page, const char16_t* title, int32_t width,
                                        int32_t height, VelConfigSubDialogCallback callback, void* user);

struct VelConfigState;
// Builds the report: prefix, extra text, platform text, every page's report; logs it at level 3 with
// the log flag; puts it into the edit control when one is given.
void velMswConfigReport(VelConfigState* state, const char16_t* prefix, bool log, platform::HCONTROL edit);
// The platform part of the report.
void velMswConfigPlatformText(char16_t* buffer, uint32_t capacity);

// Layout operations: each creates its control in the page's control parent (id 1000) at
// (area x + indent, area y + cursor) and advances the cursor.
platform::HCONTROL velMswConfigAddLabel(VelConfigPlugin* page, int32_t lines, const char16_t* text);
platform::HCONTROL velMswConfigAddText(VelConfigPlugin* page);
platform::HCONTROL velMswConfigAddList(VelConfigPlugin* page);
platform::HCONTROL velMswConfigAddCheck(VelConfigPlugin* page, const char16_t* text);
void velMswConfigAddTextButton(VelConfigPlugin* page, platform::HCONTROL* button, platform::HCONTROL* text);
void velMswConfigAddButtonPairs(VelConfigPlugin* page, platform::HCONTROL* button1, platform::HCONTROL* text1,
                                platform::HCONTROL* button2, platform::HCONTROL* text2);
platform::HCONTROL velMswConfigAddButton(VelConfigPlugin* page, const char16_t* text);
void velMswConfigAddOkCancel(VelConfigPlugin* page, platform::HCONTROL* ok, platform::HCONTROL* cancel);

void velMswConfigListAdd(const char16_t* text, platform::HCONTROL list, intptr_t data);
intptr_t velMswConfigListGetData(platform::HCONTROL list);
void velMswConfigListSelectData(platform::HCONTROL list, intptr_t data);

// WM_SETFONT with the GUI font and redraw.
void velMswConfigSetFont(platform::HWND window);

// Four 32-bit words as "%x_%x_%x_%x" (lower case, unpadded); the parser leaves missing words 0.
void velConfigGuidToText(const uint32_t words[4], char16_t* text, uint32_t capacity);
void velConfigGuidFromText(const char16_t* text, uint32_t words[4]);
bool velConfigGuidIsEqual(const uint32_t a[4], const uint32_t b[4]);
