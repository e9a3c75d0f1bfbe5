// The signed-in host's profile.
import { makeAutoObservable } from 'mobx';
import { stubHostGateway, type HostGateway } from '../graphql';
import { failureText } from './failures';

export interface HostProfile {
  cognitoUsername: string;
  name?: string | null;
  identifierType?: string | null;
  email?: string | null;
  phoneNumber?: string | null;
  canHost?: boolean | null;
  isAdmin?: boolean | null;
  betaAccess?: boolean | null;
  profileComplete?: boolean | null;
  hasPassword?: boolean | null;
  emailVerifiedViaOtp?: boolean | null;
  otpVerifiedAt?: string | null;
  createdAt?: string | null;
}

const PROFILE_FAILED_TEXT = 'Failed to fetch profile';

export type ProfileGateway = Pick<HostGateway, 'getMyProfile'>;

export class ProfileStore {
  profile: HostProfile | null = null;
  isLoading = false;
  error = '';

  #gateway: ProfileGateway;
  // Raised by reset, so a profile that arrives after signing out is dropped.
  #generation = 0;

  constructor(gateway: ProfileGateway = stubHostGateway) {
    this.#gateway = gateway;
    makeAutoObservable(this, {}, { autoBind: true });
  }

  setGateway(gateway: ProfileGateway): void {
    this.#gateway = gateway;
  }

  async fetchProfile(): Promise<void> {
    const generation = this.#generation;
    this.isLoading = true;
    this.error = '';
    try {
      const profile = (await this.#gateway.getMyProfile()) as HostProfile | null;
      // Without a profile the screens would wait for one for ever; the
      // answer counts as a failed load, whose screen offers a way out.
      if (generation === this.#generation)
        this.setProfile(profile ?? null, profile ? '' : PROFILE_FAILED_TEXT);
    } catch (error) {
      if (generation === this.#generation) this.setProfile(null, failureText(error, PROFILE_FAILED_TEXT));
    } finally {
      this.setLoading(false);
    }
  }

  reset(): void {
    this.#generation += 1;
    this.profile = null;
    this.isLoading = false;
    this.error = '';
  }

  private setProfile(profile: HostProfile | null, error: string): void {
    this.profile = profile;
    this.error = error;
  }

  private setLoading(on: boolean): void {
    this.isLoading = on;
  }
}

export const profileStore = new ProfileStore();
