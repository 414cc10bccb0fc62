#include "dravel_task/task.hpp"

#include "dravel_task/blake3.hpp"

namespace dravel_task::task {

dravel_error::Result<std::string> hash_args(const TaskArgs& args)
{
    dravel_json::TextWriter w;
    args.write_json(w);
    std::string json = w.take();
    return blake3_hex(json);
}

namespace registry {

// Function-local statics: usable from other translation units' initializers.
Registry<TaskArgs>& args()
{
    static Registry<TaskArgs> r;
    return r;
}
Registry<TaskResult>& results()
{
    static Registry<TaskResult> r;
    return r;
}
Registry<TaskUpdate>& updates()
{
    static Registry<TaskUpdate> r;
    return r;
}

} // namespace registry

} // namespace dravel_task::task
