class DialogState {
  about = $state(false);
  credits = $state(false);
  eula = $state(false);
  news = $state(false);
  manual = $state(false);
  feedback = $state(false);
  configuration = $state(false);
  mixer = $state(false);
}

/** Which dialog is open, and whether the mixer panel is shown. */
export const dialogStore = new DialogState();

export const openAbout = () => void (dialogStore.about = true);
export const closeAbout = () => void (dialogStore.about = false);
export const openNews = () => void (dialogStore.news = true);
export const closeNews = () => void (dialogStore.news = false);
export const openManual = () => void (dialogStore.manual = true);
export const closeManual = () => void (dialogStore.manual = false);
export const openFeedback = () => void (dialogStore.feedback = true);
export const closeFeedback = () => void (dialogStore.feedback = false);
export const openConfiguration = () => void (dialogStore.configuration = true);
export const closeConfiguration = () => void (dialogStore.configuration = false);

// Credits and the licence are reached from About only, and closing them returns there.
export function openCredits(): void {
  dialogStore.about = false;
  dialogStore.credits = true;
}
export function closeCredits(): void {
  dialogStore.credits = false;
  dialogStore.about = true;
}
export function openEula(): void {
  dialogStore.about = false;
  dialogStore.eula = true;
}
export function closeEula(): void {
  dialogStore.eula = false;
  dialogStore.about = true;
}

export const toggleMixer = () => void (dialogStore.mixer = !dialogStore.mixer);
