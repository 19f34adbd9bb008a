// The shared dialog host: at most one open request; opening another answers
// the previous one with nothing.
import { create } from 'zustand';

export type ChoiceVariant = 'secondary' | 'primary' | 'outline-primary' | 'danger';

export interface DialogChoice {
  id: string;
  label: string;
  variant: ChoiceVariant;
}

export interface DialogAnswer {
  choice: string | null;
  text: string;
}

export interface DialogRequest {
  title: string;
  message: string;
  choices: DialogChoice[];
  /** A text field, for questions such as a folder path typed by hand. */
  input?: { label: string; placeholder?: string };
  resolve: (answer: DialogAnswer) => void;
}

interface DialogState {
  request: DialogRequest | null;
  answer: (choice: string | null, text?: string) => void;
}

export const useDialogs = create<DialogState>((set, get) => ({
  request: null,
  answer: (choice, text = '') => {
    const { request } = get();
    if (!request) return;
    set({ request: null });
    request.resolve({ choice, text });
  },
}));

function open(request: Omit<DialogRequest, 'resolve'>): Promise<DialogAnswer> {
  useDialogs.getState().answer(null);
  return new Promise((resolve) => useDialogs.setState({ request: { ...request, resolve } }));
}

/** Answers with the chosen id, or null when the dialog was closed. */
export async function askDialog(title: string, message: string, choices: DialogChoice[]): Promise<string | null> {
  return (await open({ title, message, choices })).choice;
}

/** True only when the confirming choice was taken. */
export async function confirmDialog(
  title: string,
  message: string,
  cancelLabel: string,
  confirmLabel: string,
  danger = false,
): Promise<boolean> {
  const choice = await askDialog(title, message, [
    { id: 'cancel', label: cancelLabel, variant: 'secondary' },
    { id: 'ok', label: confirmLabel, variant: danger ? 'danger' : 'primary' },
  ]);
  return choice === 'ok';
}

/** Asks for a line of text; null when cancelled or left empty. */
export async function askText(
  title: string,
  message: string,
  input: { label: string; placeholder?: string },
  cancelLabel: string,
  confirmLabel: string,
): Promise<string | null> {
  const answer = await open({
    title,
    message,
    input,
    choices: [
      { id: 'cancel', label: cancelLabel, variant: 'secondary' },
      { id: 'ok', label: confirmLabel, variant: 'primary' },
    ],
  });
  const text = answer.text.trim();
  return answer.choice === 'ok' && text !== '' ? text : null;
}
