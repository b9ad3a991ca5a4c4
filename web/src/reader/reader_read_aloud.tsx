// Reading aloud in the reader page: the bar, what it shows, the voice of a
// session, the open book's own recording when it is narrated, and the
// passages asked of the surface. The page hands in how to reach the
// surface and which book is open; the rest is kept here.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../ipc';
import { settingValues } from '../settings/settings_model';
import type { FromSurface, ReadAloudAnchor, ReadAloudCut, ToSurface } from '../surface/protocol';
import { kSkippableTypes, type Narration } from '../surface/renderer/narration/narration_player';
import { kIdleReadAloud, ReadAloud, type ReadAloudView, type ReadAloudVoice } from './read_aloud';
import { isPlaying, ReadAloudBar } from './read_aloud_bar';
import { hasNarration, NarrationReadAloud, type ReadAloudControl } from './read_aloud_narration';
import { ServiceVoice, speedOf, SystemVoice, type VoiceSettings } from './read_aloud_voices';
import { kNarrationSettingKeys, NarrationSettings, type NarrationChoice } from './narration_settings';
import { kCoreDomainChangesEvent, listen } from '../ipc';
import { timingMark } from './timing_mark';
import type { SurfaceHandlers } from './surface_dispatch';

type CutRequest =
  | { type: 'read-aloud-cut'; mode: 'from_current' | 'next' | 'previous'; anchor: ReadAloudAnchor | null }
  | { type: 'read-aloud-enter-section'; direction: 'previous' | 'next'; entry: 'start' | 'end'; fromSectionIndex: number };

type NarrationState = Extract<FromSurface, { type: 'narration-state' }>;

export interface ReaderReadAloud {
  open: boolean;
  setOpen(open: boolean): void;
  view: ReadAloudView;
  clock: number;
  narration: Narration | null;
  narrationChoice: NarrationChoice;
  // The session now, if one was made for the open book.
  control(): ReadAloudControl | null;
  start(fromHere: boolean): Promise<void>;
  // Play: reading goes on where it was paused, or starts at the page shown.
  play(): void;
  pause(): void;
  // F5: the bar is opened, and reading starts, pauses or goes on.
  playOrPause(): void;
  close(): void;
  // Reads the open book's recording; `current` says whether the book is
  // still the one opened, `refused` tells that its recording is too large.
  loadNarration(bookUuid: string, current: () => boolean, refused: () => void): void;
  // The book it belongs to is no longer shown.
  leaveBook(): void;
  // The recording is missing: this opening reads with the speech voice
  // from the page shown.
  toSpeechVoice(): void;
  chooseNarration(choice: Partial<NarrationChoice>): void;
  // The surface's answers: a passage asked for, the recording's state.
  cutArrived(id: number, cut: ReadAloudCut): void;
  narrationReported(message: NarrationState): void;
}

export function useReaderReadAloud(send: (message: ToSurface) => void, openBook: () => string | null): ReaderReadAloud {
  const [open, setOpen] = useState(false);
  const [view, setView] = useState<ReadAloudView>(kIdleReadAloud);
  const [clock, setClock] = useState(() => Date.now());
  const cuts = useRef(new Map<number, (cut: ReadAloudCut) => void>());
  const cutSeq = useRef(0);
  const voice = useRef<ReadAloudVoice | null>(null);
  const control = useRef<ReadAloudControl | null>(null);
  // The open book's own recording, when it is narrated, and how it plays.
  const [narration, setNarration] = useState<Narration | null>(null);
  const narrationRef = useRef<Narration | null>(null);
  narrationRef.current = narration;
  // The read of the open book's narration while it is on its way: Play
  // pressed meanwhile waits for it, so that a narrated book is read by its
  // recording (from the phrase stored) and not by the speech voice.
  const narrationLoad = useRef<Promise<unknown> | null>(null);
  // Its speed and skipping are settings, which the bar shows and changes.
  const [narrationChoice, setNarrationChoice] = useState<NarrationChoice>({ rate: 1, skip: false });
  const narrationSettings = useRef<NarrationSettings | null>(null);
  narrationSettings.current ??= new NarrationSettings(
    {
      invoke: (command, args) => invoke(command as never, args),
      storage: () => {
        try {
          return localStorage;
        } catch {
          return null;
        }
      },
    },
    (choice) => {
      setNarrationChoice(choice);
      if (control.current instanceof NarrationReadAloud) control.current.applyOptions();
    },
  );

  const askCut = (message: CutRequest) =>
    new Promise<ReadAloudCut>((resolve) => {
      const id = ++cutSeq.current;
      cuts.current.set(id, resolve);
      send({ ...message, id } as ToSurface);
    });
  const controller = (): ReadAloudControl => {
    const narrated = narrationRef.current;
    if (hasNarration(narrated)) {
      if (!(control.current instanceof NarrationReadAloud)) {
        control.current = new NarrationReadAloud(
          narrated,
          {
            invoke: (command, args) => invoke(command as never, args),
            load: (n) => send({ type: 'narration-load', narration: n }),
            send: (command) => send({ type: 'narration-command', command }),
            setTimer: (run, ms) => setTimeout(run, ms),
            clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
            now: () => Date.now(),
          },
          () => {
            const { rate, skip } = narrationSettings.current!.current;
            return { rate, skip: skip ? kSkippableTypes : [] };
          },
          setView,
        );
      }
      return control.current;
    }
    if (!(control.current instanceof ReadAloud)) control.current = new ReadAloud(
      {
        invoke: (command, args) => invoke(command as never, args),
        cut: (mode, anchor) => askCut({ type: 'read-aloud-cut', mode, anchor }),
        enterSection: (direction, entry, fromSectionIndex) => askCut({ type: 'read-aloud-enter-section', direction, entry, fromSectionIndex }),
        highlight: (mark) => send({ type: 'read-aloud-highlight', mark }),
        voice: () => voice.current!,
        setTimer: (run, ms) => setTimeout(run, ms),
        clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
        now: () => Date.now(),
        mark: (name) => timingMark(name),
      },
      setView,
    );
    return control.current;
  };
  // The voice of a new session, from the settings as they are now.
  const chooseVoice = async () => {
    const projection = await invoke('get_settings_projection').catch(() => null);
    const values = settingValues(projection?.entries ?? []);
    const settings: VoiceSettings = { voice: values['tts.voice'] ?? '', speed: speedOf(values['tts.speed']) };
    if ((values['tts.provider'] ?? 'system').trim().toLowerCase() === 'system' && 'speechSynthesis' in window) {
      voice.current = new SystemVoice(window.speechSynthesis, () => settings);
    } else {
      voice.current = new ServiceVoice(new Audio(), (command, args) => invoke(command as never, args));
    }
  };
  const start = async (fromHere: boolean) => {
    const bookUuid = openBook();
    if (!bookUuid) return;
    await narrationLoad.current?.catch(() => {});
    if (openBook() !== bookUuid) return;
    voice.current?.reset();
    if (hasNarration(narrationRef.current)) return controller().start(bookUuid, fromHere);
    await chooseVoice();
    timingMark('read-aloud:voice');
    await controller().start(bookUuid, fromHere);
  };
  const play = () => {
    timingMark('read-aloud:play');
    if (view.state === 'paused') void control.current?.resume();
    else void start(false);
  };
  const pause = () => void control.current?.pause();
  const close = () => {
    control.current?.close();
    setOpen(false);
  };

  // The voice gets ready while the bar is open, before Play is clicked.
  useEffect(() => {
    if (open) void chooseVoice().then(() => voice.current?.warmUp?.());
  }, [open]);

  // The narration's settings, read now and again whenever Settings (or
  // another window's bar) changes them.
  useEffect(() => {
    void narrationSettings.current!.load();
    return listen(kCoreDomainChangesEvent, (p) => {
      if (p?.changes?.settings?.some((c) => kNarrationSettingKeys.includes(c.key))) void narrationSettings.current!.load();
    });
  }, []);

  // The stop timer's countdown in the bar.
  useEffect(() => {
    if (view.stopAt === null) return;
    const tick = setInterval(() => setClock(Date.now()), 1000);
    setClock(Date.now());
    return () => clearInterval(tick);
  }, [view.stopAt]);

  return {
    open,
    setOpen,
    view,
    clock,
    narration,
    narrationChoice,
    control: () => control.current,
    start,
    play,
    pause,
    playOrPause: () => {
      setOpen(true);
      if (isPlaying(view)) pause();
      else play();
    },
    close,
    loadNarration: (bookUuid, current, refused) => {
      narrationLoad.current = invoke('get_reader_media_overlays', { bookUuid }).then(
        (n) => {
          if (!current()) return;
          const narration = n as Narration;
          narrationRef.current = narration;
          setNarration(narration);
          // Too large to play: the book reads on without its recording.
          if (narration.refused) {
            console.warn(`narration: ${narration.refused}`);
            refused();
          }
        },
        (error: unknown) => console.warn(`narration: ${error instanceof Error ? error.message : String(error)}`),
      );
    },
    leaveBook: () => {
      if (control.current?.current.active) close();
      control.current = null;
      setNarration(null);
      narrationLoad.current = null;
    },
    toSpeechVoice: () => {
      control.current?.close();
      narrationRef.current = null;
      setNarration(null);
      void start(true);
    },
    chooseNarration: (choice) => void narrationSettings.current!.choose(choice),
    cutArrived: (id, cut) => {
      const waiter = cuts.current.get(id);
      cuts.current.delete(id);
      waiter?.(cut);
    },
    narrationReported: (message) => {
      if (control.current instanceof NarrationReadAloud) control.current.reported(message.state, message.place, message.error);
    },
  };
}

// The bar of the reader's reading aloud, under the top bar.
export function ReaderReadAloudBar({ readAloud }: { readAloud: ReaderReadAloud }) {
  const { view, narration, narrationChoice } = readAloud;
  return (
    <ReadAloudBar
      view={view}
      now={readAloud.clock}
      onPlay={readAloud.play}
      onPause={readAloud.pause}
      onFromHere={() => (view.active && view.state !== 'stopped' ? void readAloud.control()?.fromHere() : void readAloud.start(true))}
      onNavigate={(direction, unit) => void readAloud.control()?.navigate(direction, unit)}
      onStopTimer={(seconds) => void readAloud.control()?.setStopTimer(seconds)}
      onClose={readAloud.close}
      onSpeechVoice={readAloud.toSpeechVoice}
      narration={
        hasNarration(narration)
          ? {
              rate: narrationChoice.rate,
              skip: narrationChoice.skip,
              onRate: (rate) => readAloud.chooseNarration({ rate }),
              onSkip: (skip) => readAloud.chooseNarration({ skip }),
              onEscape: () => void (readAloud.control() as NarrationReadAloud | null)?.escape?.(),
            }
          : undefined
      }
    />
  );
}

// The surface's messages of the reading aloud: the narration's state, and
// the text cut from the place read.
export function narrationHandlers(readAloud: Pick<ReaderReadAloud, 'narrationReported' | 'cutArrived'>): SurfaceHandlers {
  return {
    'narration-state': (message) => readAloud.narrationReported(message),
    'read-aloud-cut': (message) => readAloud.cutArrived(message.id, message.cut),
  };
}
