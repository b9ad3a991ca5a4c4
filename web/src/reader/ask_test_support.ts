// A message row for the Ask panel's tests.
import type { AskBookMessageView } from '../ipc';
import { noSourceContext } from './ask_conversation';

export function message(uuid: string, sort: number, more: Partial<AskBookMessageView> = {}): AskBookMessageView {
  return {
    message_uuid: uuid,
    thread_uuid: 't1',
    role: 'user',
    content: `text ${uuid}`,
    payload_json: '{}',
    generation_uuid: null,
    generation_status: null,
    generation_request_json: null,
    generation_started_at: null,
    generation_finished_at: null,
    generation_error: null,
    generation_retry_of_message_uuid: null,
    generation_output_revision: 0,
    sort_order: sort,
    created_at: 100,
    updated_at: 100,
    deleted_at: null,
    source_context_view: { ...noSourceContext },
    ...more,
  };
}
