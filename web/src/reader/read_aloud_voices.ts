// The two voices of read-aloud on the reader page: the web view's own
// speech (the system voice), which speaks a sentence's text itself, and a
// speech service, whose MP3 file of the sentence the back end makes and
// the page plays through the asset protocol.
import { asset_url } from '../asset_url';
import type { PlaybackEvents, ReadAloudSentence, ReadAloudVoice } from './read_aloud';

export interface VoiceSettings {
  // The system voice's name (empty: the engine's default) and the rate.
  voice: string;
  speed: number;
}

// The speaking rate of a stored `tts.speed`, 1 when it is not a number.
export function speedOf(text: string | undefined): number {
  const speed = Number.parseFloat(text ?? '');
  return Number.isFinite(speed) && speed > 0 ? speed : 1;
}

const kSystemPath = 'system-voice:';

// The system voice: the sentence's "file" is a name of its own that keeps
// the text until the sentence is played.
export class SystemVoice implements ReadAloudVoice {
  private texts = new Map<string, ReadAloudSentence>();
  private token = 0;

  constructor(
    private readonly synth: SpeechSynthesis,
    private readonly settings: () => VoiceSettings,
  ) {}

  prepare(sentence: ReadAloudSentence): Promise<string> {
    const path = kSystemPath + sentence.id;
    this.texts.set(path, sentence);
    return Promise.resolve(path);
  }

  play(_sentenceId: string, path: string, events: PlaybackEvents): void {
    const sentence = this.texts.get(path);
    this.texts.delete(path);
    if (!sentence) return events.failed('the sentence to speak is gone');
    const token = ++this.token;
    const live = () => token === this.token;
    const utterance = new SpeechSynthesisUtterance(sentence.text);
    const { voice, speed } = this.settings();
    const chosen = this.synth.getVoices().find((v) => v.name === voice || v.voiceURI === voice);
    if (chosen) utterance.voice = chosen;
    if (sentence.language && !chosen) utterance.lang = sentence.language;
    utterance.rate = speed;
    utterance.onstart = () => live() && events.started();
    utterance.onend = () => live() && events.completed();
    utterance.onerror = (e) => {
      // A cancel of our own ends the utterance with an error too.
      if (live() && e.error !== 'canceled' && e.error !== 'interrupted') events.failed(`system voice: ${e.error}`);
    };
    this.synth.speak(utterance);
  }

  // The engine behind the web view's speech loads its voices and builds its
  // audio pipeline for the first sentence it speaks, over a second on a
  // loaded machine. Speaking a space, silently, once the read-aloud bar
  // opens gets that done before Play.
  warmUp(): void {
    this.synth.getVoices();
    const utterance = new SpeechSynthesisUtterance(' ');
    utterance.volume = 0;
    this.synth.speak(utterance);
  }

  pause(): void {
    this.synth.pause();
  }

  resume(): void {
    this.synth.resume();
  }

  reset(): void {
    this.token += 1;
    this.synth.cancel();
  }
}

// A speech service: the back end synthesises into its audio cache.
export class ServiceVoice implements ReadAloudVoice {
  private token = 0;

  constructor(
    private readonly audio: HTMLAudioElement,
    private readonly invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>,
  ) {}

  async prepare(sentence: ReadAloudSentence, sessionId: string, generation: number): Promise<string> {
    const request = { session_id: sessionId, generation, sentence_id: sentence.id, text: sentence.text, language: sentence.language };
    const result = (await this.invoke('synthesize_tts_sentence_command', { request })) as { path?: unknown } | string;
    if (typeof result === 'object' && result && typeof result.path === 'string') return result.path;
    throw new Error(typeof result === 'string' ? result : 'the speech service gave no audio');
  }

  play(_sentenceId: string, path: string, events: PlaybackEvents): void {
    const token = ++this.token;
    const live = () => token === this.token;
    const audio = this.audio;
    let started = false;
    audio.onplaying = () => {
      if (!live() || started) return;
      started = true;
      events.started();
    };
    audio.onended = () => live() && events.completed();
    audio.onerror = () => live() && events.failed(audio.error?.message || `audio could not be played (code ${audio.error?.code ?? '?'})`);
    const failed = (error: unknown) => live() && events.failed(error instanceof Error ? `${error.name}: ${error.message}` : String(error));
    // The file is read through the asset protocol and played from memory:
    // WebKit's media player does not load the program's own URL schemes.
    fetch(asset_url(path))
      .then((response) => {
        if (!response.ok) throw new Error(`audio file unavailable (HTTP ${response.status})`);
        return response.blob();
      })
      .then((blob) => {
        if (!live()) return;
        this.dropObjectUrl();
        this.objectUrl = URL.createObjectURL(blob.type ? blob : new Blob([blob], { type: 'audio/mpeg' }));
        audio.src = this.objectUrl;
        return audio.play();
      })
      .catch(failed);
  }

  private objectUrl: string | null = null;

  private dropObjectUrl(): void {
    if (this.objectUrl) URL.revokeObjectURL(this.objectUrl);
    this.objectUrl = null;
  }

  pause(): void {
    this.audio.pause();
  }

  resume(): void {
    void this.audio.play().catch(() => {});
  }

  reset(): void {
    this.token += 1;
    this.audio.pause();
    this.audio.removeAttribute('src');
    this.audio.load();
    this.dropObjectUrl();
  }
}
