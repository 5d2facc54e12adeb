// The two ready-made screen files of the wall, rebuilt from the message files after a post.
#pragma once

namespace app {

void rebuildScreens();

}  // namespace app
