// The icons that stand for a link without visible text: GIF images of 12 x 14 pixels,
// one per link kind, kept as Base64 text and decoded when a link needs one.
#include "app/link_icons.h"

#include <cstring>

#include "toolkit/encode/base64.h"

namespace {

struct LinkIcon {
    const char *base64;
    WORD size;            // bytes of the decoded GIF file
    const char *altText;
};

// Database link: a stack of disks.
const char kDatabaseIcon[] =
    "R0lGODlhDAAOAMQAAP///yg8bm6W0qrI8Mg8KFpaWubIUDw8PBQUFB0dHSYmJjAwMDk5OUJCQkxMTFVVVV5eXmhoaHFxcXp6"
    "eoSEhI2NjZaWlqCgoKmpqbKysry8vMXFxc7OztjY2OHh4evr6yH5BAEAAAAAIf4YWnV2b0xpbmtzIGRhdGFiYXNlIGxpbmsu"
    "ACwAAAAADAAOAAAFLSAgjmQZnCh5Cmx7AoEwzDS9tjh71vxw565Ar/YDCnbDWREYgMVyrxEqVaqOQgA7";
// View link: the rows of a list.
const char kViewIcon[] =
    "R0lGODlhDAAOAMQAAP///yg8bm6W0qrI8Mg8KFpaWubIUDw8PBQUFB0dHSYmJjAwMDk5OUJCQkxMTFVVVV5eXmhoaHFxcXp6"
    "eoSEhI2NjZaWlqCgoKmpqbKysry8vMXFxc7OztjY2OHh4evr6yH5BAEAAAAAIf4mWnV2b0xpbmtzIGljb246IGEgbGluayB0"
    "byBhIGxpc3Qgdmlldy4ALAAAAAAMAA4AAAUlICCOpBicaIoSbOuqMAoUQFDWMTzXd67TtpJPtQuShrKbcikKAQA7";
// Document link: a page with a folded corner.
const char kDocumentIcon[] =
    "R0lGODlhDAAOAPcAAP///yg8bm6W0qrI8Mg8KFpaWubIUDw8PBQUFB0dHSYmJjAwMDk5OUJCQkxMTFVVVV5eXmhoaHFxcXp6"
    "eoSEhI2NjZaWlqCgoKmpqbKysry8vMXFxc7OztjY2OHh4evr6wAAQAEBQAICQQMDQQQEQgUFQgYGQwgIRAkJRAoKRQsLRQwM"
    "Rg0NRg4ORxAQSBERSBISSRMTSRQUShUVShYWSxgYTBkZTBoaTRsbTRwcTh0dTh4eTyAgUCEhUCIiUSMjUSQkUiUlUiYmUygo"
    "VCkpVCoqVSsrVSwsVi0tVi4uVzAwWDExWDIyWTMzWTQ0WjU1WjY2Wzg4XDk5XDo6XTs7XTw8Xj09Xj4+X0BAYEFBYEJCYUND"
    "YUREYkVFY0ZGY0hIZElJZEpKZUtLZUxMZk1NZ05OZ1BQaFFRaFJSaVNTaVRUalVVa1ZWa1hYbFlZbFpabVtbbVxcbl1db15e"
    "b2BgcGFhcGJicWNjcWRkcmVlc2Zmc2hodGlpdGpqdWtrdWxsdm1td25ud3BweHFxeHJyeXNzeXR0enV1e3Z2e3h4fHl5fHp6"
    "fXt7fXx8fn19f35+f4CAgIGBgIKCgYODgoSEgoWFg4aGg4iIhImJhIqKhYuLhoyMho2Nh46Oh5CQiJGRiJKSiZOTipSUipWV"
    "i5aWi5iYjJmZjJqajZubjpycjp2dj56ej6CgkKGhkKKikaOjkqSkkqWlk6amk6iolKmplKqqlaurlqyslq2tl66ul7CwmLGx"
    "mLKymbOzmrS0mrW1m7a2m7i4nLm5nLq6nbu7nry8nr29n76+n8DAoMHBocLCocPDosTEosXFo8bGo8jIpMnJpcrKpcvLpszM"
    "ps3Np87Op9DQqNHRqdLSqdPTqtTUqtXVq9bWq9jYrNnZrdrardvbrtzcrt3dr97er+DgsOHhseLisePjsuTksuXls+bms+jo"
    "tOnpterqtevrtuzstu3tt+7ut/DwuPHxufLyufPzuvT0uvX1u/b2u/j4vPn5vfr6vfv7vvz8vv39v///wCH5BAEAAAAAIf44"
    "WnV2b0xpbmtzIGljb246IGEgbGluayB0byBvbmUgZG9jdW1lbnQgd2l0aGluIGEgZGF0YWJhc2UALAAAAAAMAA4AAAg/AAEE"
    "GEhwIICDAhEiNBAAYUOFAAwwPNjwgEWIDR9CpJjQoseLGTc67PgRZEKRCSt+HKlxY8iSJltiFFiwZoCAADs=";

const LinkIcon kIcons[] = {
    {kDatabaseIcon, 204, "Database link"},
    {kViewIcon, 210, "View link"},
    {kDocumentIcon, 926, "Document link"},
};

}  // namespace

WORD ZVLinkIcon(WORD kind, BYTE *target, WORD room, const char **altText) {
    if (kind < 1 || kind > 3) return 0;
    const LinkIcon &icon = kIcons[kind - 1];
    if (altText) *altText = icon.altText;
    if (!target || room < icon.size) return 0;
    return static_cast<WORD>(B64ToBinaryL(icon.base64, target, static_cast<DWORD>(std::strlen(icon.base64))));
}
