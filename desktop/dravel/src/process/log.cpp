#include "process/log.hpp"

#include <dravel_log/viewer.hpp>

#include "util/paths.hpp"

namespace dravel::process::log {

void run(const LogArgs& args)
{
    dravel_log::viewer::ViewerArgs viewer;
    viewer.session = args.session;
    viewer.list = args.list;
    viewer.watch = args.watch;
    viewer.override_log_path = args.override_log_path;
    viewer.default_log_dir = [] { return util::paths::log_dir(); };
    dravel_log::viewer::run(viewer);
}

} // namespace dravel::process::log
