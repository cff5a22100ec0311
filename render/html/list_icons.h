/* The checkbox pictures the renderer writes for checked and unchecked list items (7 by 7
 * pixel GIFs as data URIs); the importer knows them again in list styles. */
#ifndef ZV_RENDER_HTML_LIST_ICONS_H
#define ZV_RENDER_HTML_LIST_ICONS_H

inline constexpr char kUncheckedIcon[] =
    "data:image/gif;base64,R0lGODlhBwAHAIEAAP///wAAAICAgP///ywAAAAABwAHAAACHUyYMGFCgAARBgQIMCFAgAgDAgSYECBAhAkTJkwBADs=";
inline constexpr char kCheckedIcon[] =
    "data:image/gif;base64,R0lGODlhBwAHAIEAAP///wAAAICAgP///ywAAAAABwAHAAACHUyYMGFCgAARBgSYMCFChAgDIgSYECBAhAkTJkwBADs=";

#endif
