/** Which dialog is open, and whether the mixer panel is shown. */
export class DialogStore {
  about = $state(false);
  credits = $state(false);
  eula = $state(false);
  news = $state(false);
  manual = $state(false);
  feedback = $state(false);
  configuration = $state(false);
  mixer = $state(false);

  readonly openAbout = () => void (this.about = true);
  readonly closeAbout = () => void (this.about = false);
  readonly openNews = () => void (this.news = true);
  readonly closeNews = () => void (this.news = false);
  readonly openManual = () => void (this.manual = true);
  readonly closeManual = () => void (this.manual = false);
  readonly openFeedback = () => void (this.feedback = true);
  readonly closeFeedback = () => void (this.feedback = false);
  readonly openConfiguration = () => void (this.configuration = true);
  readonly closeConfiguration = () => void (this.configuration = false);
  readonly toggleMixer = () => void (this.mixer = !this.mixer);

  // Credits and the licence are reached from About only, and closing them returns there.
  readonly openCredits = () => {
    this.about = false;
    this.credits = true;
  };
  readonly closeCredits = () => {
    this.credits = false;
    this.about = true;
  };
  readonly openEula = () => {
    this.about = false;
    this.eula = true;
  };
  readonly closeEula = () => {
    this.eula = false;
    this.about = true;
  };
}
