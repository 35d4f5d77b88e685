#pragma once

// Chat templates of the kind tokenizer documents carry, for the template
// engine's benchmarks.

namespace jinja::bench {

// A short template: role markers around each message and a generation prompt.
inline constexpr const char* shortChatTemplate = R"TPL({% for message in messages %}
{{- '<|' + message['role'] + '|>\n' + message['content'] + '</s>\n' -}}
{% endfor %}
{%- if add_generation_prompt %}{{ '<|assistant|>\n' }}{% endif %})TPL";

// A typical chat template: an optional system message, tool descriptions,
// role markers around every message, tool calls and a generation prompt.
inline constexpr const char* typicalChatTemplate = R"TPL({%- if messages[0]['role'] == 'system' -%}
    {%- set system_message = messages[0]['content'] -%}
    {%- set loop_messages = messages[1:] -%}
{%- else -%}
    {%- set system_message = 'You are a helpful assistant.' -%}
    {%- set loop_messages = messages -%}
{%- endif -%}
{{- bos_token -}}
{{- '<|im_start|>system\n' + system_message -}}
{%- if tools is defined and tools -%}
    {{- '\n\nYou may call these tools:\n<tools>' -}}
    {%- for tool in tools -%}
        {{- '\n' + tool | tojson -}}
    {%- endfor -%}
    {{- '\n</tools>' -}}
{%- endif -%}
{{- '<|im_end|>\n' -}}
{%- for message in loop_messages -%}
    {%- if message.role not in ['user', 'assistant', 'tool'] -%}
        {{- raise_exception('Unexpected role: ' ~ message.role) -}}
    {%- endif -%}
    {%- if message.role == 'tool' -%}
        {{- '<|im_start|>tool\n' + message.content | trim + '<|im_end|>\n' -}}
    {%- elif message.role == 'assistant' and message.tool_calls is defined -%}
        {{- '<|im_start|>assistant' -}}
        {%- for tool_call in message.tool_calls -%}
            {{- '\n<tool_call>\n{"name": "' + tool_call.function.name + '", "arguments": ' + tool_call.function.arguments | tojson + '}\n</tool_call>' -}}
        {%- endfor -%}
        {{- '<|im_end|>\n' -}}
    {%- else -%}
        {{- '<|im_start|>' + message['role'] + '\n' + message['content'] | trim + '<|im_end|>\n' -}}
    {%- endif -%}
{%- endfor -%}
{%- if add_generation_prompt -%}
    {{- '<|im_start|>assistant\n' -}}
{%- endif -%})TPL";

// Templates in the prompt formats of four widely used model families, written
// the way those families' templates are written, for the render benchmark.

// The alternation check of the zephyr and llama-3 formats, as each writes it
// at the top of its loop over every message: users speak at even places and
// assistants at odd ones, one place later after a leading system message
// (`offset`, set before the loop); any other order is refused.
inline constexpr const char* alternationCheck = R"TPL(
    {%- if (message['role'] == 'user') != (loop.index0 % 2 == offset) %}
        {{- raise_exception('Conversation roles must alternate user/assistant/user/assistant/... after an optional system message') }}
    {%- endif %})TPL";

// Role blocks closed by the end-of-sequence token, each printed as one
// concatenation, the system message's among them, and the generation prompt
// asked for after the last message. Whitespace between the tags is printed
// as it stands.
inline constexpr const char* zephyrFormatTemplate =
    R"TPL({% if messages[0]['role'] == 'system' %}{% set offset = 1 %}{% else %}{% set offset = 0 %}


{% endif %}{% for message in messages %}
    {%- if (message['role'] == 'user') != (loop.index0 % 2 == offset) %}
        {{- raise_exception('Conversation roles must alternate user/assistant/user/assistant/... after an optional system message') }}
    {%- endif %}
{% if message['role'] == 'user' %}
{{ '<|user|>\n' + message['content'] + eos_token }}
{% elif message['role'] == 'assistant' %}
{{ '<|assistant|>\n' + message['content'] + eos_token }}
{% elif message['role'] == 'system' %}{{ '<|system|>\n' + message['content'] + eos_token }}
{% endif %}
{% if loop.last and add_generation_prompt %}
{{ '<|assistant|>' }}
{% endif %}
{% endfor %})TPL";

// Header markers around each role and the content trimmed; each turn is built
// with `+` into a variable, and the first is prefixed with the
// beginning-of-text token.
inline constexpr const char* llama3FormatTemplate = R"TPL({%- if messages[0]['role'] == 'system' %}
    {%- set offset = 1 %}
{%- else %}
    {%- set offset = 0 %}
{%- endif %}
{%- for message in messages %}
    {%- if (message['role'] == 'user') != (loop.index0 % 2 == offset) %}
        {{- raise_exception('Conversation roles must alternate user/assistant/user/assistant/... after an optional system message') }}
    {%- endif %}
    {%- set turn = '<|start_header_id|>' + message['role'] + '<|end_header_id|>\n\n' + message['content'] | trim + '<|eot_id|>' %}
    {%- if loop.index0 == 0 %}
        {%- set turn = bos_token + turn %}
    {%- endif %}
    {{- turn }}
{%- endfor %}
{%- if add_generation_prompt %}
    {{- '<|start_header_id|>assistant<|end_header_id|>\n\n' }}
{%- endif %})TPL";

// Message markers, a default system message naming the assistant, a tool
// preamble that explains the tags, tool signatures as JSON, tool calls as
// JSON objects and consecutive tool replies gathered in one turn.
inline constexpr const char* qwen25FormatTemplate = R"TPL({%- if tools %}
    {{- '<|im_start|>system\n' }}
    {%- if messages[0]['role'] == 'system' %}
        {{- messages[0]['content'] }}
    {%- else %}
        {{- 'You are Lumen, a model trained to assist. Answer helpfully, accurately and briefly.' }}
    {%- endif %}
    {{- "\n\n# Tools\n\nTo help with the user's request you may call one or more of the functions below.\n\nTheir signatures are listed as JSON between the <tools></tools> tags:\n<tools>" }}
    {%- for tool in tools %}
        {{- "\n" }}
        {{- tool | tojson }}
    {%- endfor %}
    {{- "\n</tools>\n\nTo call a function, give a JSON object with its name and its arguments between <tool_call></tool_call> tags, like this:\n<tool_call>\n{\"name\": <the function's name>, \"arguments\": <the arguments as a JSON object>}\n</tool_call><|im_end|>\n" }}
{%- else %}
    {%- if messages[0]['role'] == 'system' %}
        {{- '<|im_start|>system\n' + messages[0]['content'] + '<|im_end|>\n' }}
    {%- else %}
        {{- '<|im_start|>system\nYou are Lumen, a model trained to assist. Answer helpfully, accurately and briefly.<|im_end|>\n' }}
    {%- endif %}
{%- endif %}
{%- for message in messages %}
    {%- if (message.role == "user") or (message.role == "system" and not loop.first) or (message.role == "assistant" and not message.tool_calls) %}
        {{- '<|im_start|>' + message.role + '\n' + message.content + '<|im_end|>' + '\n' }}
    {%- elif message.role == "assistant" %}
        {{- '<|im_start|>' + message.role }}
        {%- if message.content %}
            {{- '\n' + message.content }}
        {%- endif %}
        {%- for tool_call in message.tool_calls %}
            {%- if tool_call.function is defined %}
                {%- set tool_call = tool_call.function %}
            {%- endif %}
            {{- '\n<tool_call>\n{"name": "' }}
            {{- tool_call.name }}
            {{- '", "arguments": ' }}
            {{- tool_call.arguments | tojson }}
            {{- '}\n</tool_call>' }}
        {%- endfor %}
        {{- '<|im_end|>\n' }}
    {%- elif message.role == "tool" %}
        {%- if (loop.index0 == 0) or (messages[loop.index0 - 1].role != "tool") %}
            {{- '<|im_start|>user' }}
        {%- endif %}
        {{- '\n<tool_response>\n' }}
        {{- message.content }}
        {{- '\n</tool_response>' }}
        {%- if loop.last or (messages[loop.index0 + 1].role != "tool") %}
            {{- '<|im_end|>\n' }}
        {%- endif %}
    {%- endif %}
{%- endfor %}
{%- if add_generation_prompt %}
    {{- '<|im_start|>assistant\n' }}
{%- endif %})TPL";

// The same markers and tool preamble (no default system message), plus
// reasoning: the last real user query is found by a backward scan kept in a
// namespace, and assistant replies after it keep their reasoning in think
// tags while earlier ones lose it.
inline constexpr const char* qwen3FormatTemplate = R"TPL({%- if tools %}
    {{- '<|im_start|>system\n' }}
    {%- if messages[0].role == 'system' %}
        {{- messages[0].content + '\n\n' }}
    {%- endif %}
    {{- "# Tools\n\nTo help with the user's request you may call one or more of the functions below.\n\nTheir signatures are listed as JSON between the <tools></tools> tags:\n<tools>" }}
    {%- for tool in tools %}
        {{- "\n" }}
        {{- tool | tojson }}
    {%- endfor %}
    {{- "\n</tools>\n\nTo call a function, give a JSON object with its name and its arguments between <tool_call></tool_call> tags, like this:\n<tool_call>\n{\"name\": <the function's name>, \"arguments\": <the arguments as a JSON object>}\n</tool_call><|im_end|>\n" }}
{%- else %}
    {%- if messages[0].role == 'system' %}
        {{- '<|im_start|>system\n' + messages[0].content + '<|im_end|>\n' }}
    {%- endif %}
{%- endif %}
{%- set ns = namespace(multi_step_tool=true, last_query_index=messages|length - 1) %}
{%- for message in messages[::-1] %}
    {%- set index = (messages|length - 1) - loop.index0 %}
    {%- if ns.multi_step_tool and message.role == "user" and message.content is string and not(message.content.startswith('<tool_response>') and message.content.endswith('</tool_response>')) %}
        {%- set ns.multi_step_tool = false %}
        {%- set ns.last_query_index = index %}
    {%- endif %}
{%- endfor %}
{%- for message in messages %}
    {%- if message.content is string %}
        {%- set content = message.content %}
    {%- else %}
        {%- set content = '' %}
    {%- endif %}
    {%- if (message.role == "user") or (message.role == "system" and not loop.first) %}
        {{- '<|im_start|>' + message.role + '\n' + content + '<|im_end|>' + '\n' }}
    {%- elif message.role == "assistant" %}
        {%- set reasoning_content = '' %}
        {%- if message.reasoning_content is string %}
            {%- set reasoning_content = message.reasoning_content %}
        {%- else %}
            {%- if '</think>' in content %}
                {%- set reasoning_content = content.split('</think>')[0].rstrip('\n').split('<think>')[-1].lstrip('\n') %}
                {%- set content = content.split('</think>')[-1].lstrip('\n') %}
            {%- endif %}
        {%- endif %}
        {%- if loop.index0 > ns.last_query_index %}
            {%- if loop.last or (not loop.last and reasoning_content) %}
                {{- '<|im_start|>' + message.role + '\n<think>\n' + reasoning_content.strip('\n') + '\n</think>\n\n' + content.lstrip('\n') }}
            {%- else %}
                {{- '<|im_start|>' + message.role + '\n' + content }}
            {%- endif %}
        {%- else %}
            {{- '<|im_start|>' + message.role + '\n' + content }}
        {%- endif %}
        {%- if message.tool_calls %}
            {%- for tool_call in message.tool_calls %}
                {%- if (loop.first and content) or (not loop.first) %}
                    {{- '\n' }}
                {%- endif %}
                {%- if tool_call.function %}
                    {%- set tool_call = tool_call.function %}
                {%- endif %}
                {{- '<tool_call>\n{"name": "' }}
                {{- tool_call.name }}
                {{- '", "arguments": ' }}
                {%- if tool_call.arguments is string %}
                    {{- tool_call.arguments }}
                {%- else %}
                    {{- tool_call.arguments | tojson }}
                {%- endif %}
                {{- '}\n</tool_call>' }}
            {%- endfor %}
        {%- endif %}
        {{- '<|im_end|>\n' }}
    {%- elif message.role == "tool" %}
        {%- if loop.first or (messages[loop.index0 - 1].role != "tool") %}
            {{- '<|im_start|>user' }}
        {%- endif %}
        {{- '\n<tool_response>\n' }}
        {{- content }}
        {{- '\n</tool_response>' }}
        {%- if loop.last or (messages[loop.index0 + 1].role != "tool") %}
            {{- '<|im_end|>\n' }}
        {%- endif %}
    {%- endif %}
{%- endfor %}
{%- if add_generation_prompt %}
    {{- '<|im_start|>assistant\n' }}
    {%- if enable_thinking is defined and enable_thinking is false %}
        {{- '<think>\n\n</think>\n\n' }}
    {%- endif %}
{%- endif %})TPL";

} // namespace jinja::bench
