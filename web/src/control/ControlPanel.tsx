// The control panel's root. From the sign-in, profile, venue and selection
// state it decides what the window shows, keeps the one session selection,
// opens sessions for every screen and starts the long-running wiring: the
// session binding, the quit handling and the two alarm runners.
import { reaction } from 'mobx';
import { observer } from 'mobx-react-lite';
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { authStore, type AuthStore } from '../foundation/auth';
import { onOpenSettingsRequested } from '../foundation/openSettings';
import { regionStore, type RegionStore } from '../foundation/region';
import { alertsStore, type AlertsStore } from '../foundation/stores/alertsStore';
import { heartbeatStore, type HeartbeatStore } from '../foundation/stores/heartbeatStore';
import { hostStore, type HostStore } from '../foundation/stores/hostStore';
import { liveSessionStore } from '../foundation/stores/liveSessionStore';
import {
  bindAudience,
  bindHostSession,
  watchHostForceDisconnect,
} from '../foundation/stores/liveSubscriptions';
import { profileStore, type ProfileStore } from '../foundation/stores/profileStore';
import {
  isAnotherSessionHosted,
  lifecycleRegistry,
  type LifecycleRegistry,
  type SessionPipeline,
} from '../live/lifecycle';
import type { AlarmRunnerOptions } from '../live/alarmRunner';
import { DeadlineWarningDialog } from '../live/DeadlineControls';
import type { DeadlinesStore } from '../live/deadlinesStore';
import { QuitDialog } from '../live/QuitDialog';
import { useControlPanelQuit, type QuitWiring } from '../live/quitHandling';
import { useSessionDeadlines } from '../live/sessionDeadlines';
import { obsPublisher } from '../vezorors/obsPublisher';
import { getVezororOrchestration } from '../vezorors/orchestration';
import { overlaysStore, type VezororsStore } from '../vezorors/overlaysStore';
import { ControlPanelState, type TakeoverOutcome } from './controlPanelState';
import { HostViewerWorkspace } from './hostViewer/HostViewerWorkspace';
import {
  hostViewerSession as defaultHostViewerSession,
  type HostViewerSession,
} from './hostViewer/hostViewerSession';
import { createHostViewerJoin } from './hostViewer/joinAsHostViewer';
import { openSession as openSessionWith } from './openSession';
import { ReportsView } from './reports/ReportsView';
import {
  scheduleRunner as defaultScheduleRunner,
  type ScheduleRunnerDeps,
  type UserScope,
} from './schedules/scheduleRunner';
import { SchedulesView } from './schedules/SchedulesView';
import { selectionStore as defaultSelectionStore, type SelectionStore } from './selectionStore';
import { CreateSessionDialog, HostedSessionList } from './sessions';
import { SettingsView } from './settings/SettingsView';
// Made as this module loads, before any screen shows, so a stored "on" holds
// the wake lock from every start.
import './settings/keepScreenOnStore';
import { AppShell, type WindowApi } from './shell';
import { FullScreenArea, gateReason } from './signin';
import { useScopedRunner } from './useScopedRunner';
import { sessionBinding as defaultSessionBinding, type SessionBindingDeps } from './workspace/sessionBinding';
import { buildJoinUrl, sessionDisplayName, sessionStatusOf } from './workspace/sessionLookups';
import { SessionWorkspace } from './workspace/SessionWorkspace';
import { createTakeover, type Takeover, type TakeoverRoot } from './workspace/takeover';
import { TakeoverWaitDialog } from './workspace/TakeoverWaitDialog';

/** The overlay server's loopback address on its default port, shown until the publisher knows better. */
export const DEFAULT_OBS_SERVER_URL = 'http://127.0.0.1:4984';

export interface ControlPanelProps {
  auth?: AuthStore;
  regions?: RegionStore;
  user?: ProfileStore;
  host?: HostStore;
  session?: HeartbeatStore;
  overlays?: Pick<VezororsStore, 'hydrate'> & Partial<VezororsStore>;
  deadlines?: DeadlinesStore;
  /** Used for the selected session in place of the registry's, and counted while it holds host ownership. */
  lifecycle?: SessionPipeline | null;
  quit?: QuitWiring;
  // Seams for tests; the application hands in none of these.
  selection?: SelectionStore;
  alerts?: AlertsStore;
  publisher?: { readonly localUrl: string };
  registry?: LifecycleRegistry;
  hostViewer?: HostViewerSession;
  windowApi?: WindowApi;
  startSessionBinding?: (deps: SessionBindingDeps) => () => void;
  startScheduleRunner?: (scope: UserScope, deps: ScheduleRunnerDeps) => () => void;
  /** Starts the deadline runner's alarm group. */
  startAlarmRunner?: (group: string, options: AlarmRunnerOptions) => () => void;
}

interface LatestRoot {
  openSession(sessionId: string, outcome?: TakeoverOutcome | null): void;
  liveSessions: SessionPipeline[];
  lifecycle: SessionPipeline | null;
  hostsAnotherSession(sessionId?: string): boolean;
}

function createRootTakeover(
  latest: RefObject<LatestRoot>,
  state: ControlPanelState,
  session: HeartbeatStore,
  anotherSessionNotice: () => string,
) {
  const root: TakeoverRoot = {
    hostsAnotherSession: (sessionId) => latest.current.hostsAnotherSession(sessionId),
    anotherSessionNotice,
    setNotice: state.setNotice,
    setTakeoverWaiting: state.setTakeoverWaiting,
    setWaitSeconds: state.setWaitSeconds,
    setTakeoverOutcome: state.setTakeoverOutcome,
    openSession: (sessionId, outcome) => latest.current.openSession(sessionId, outcome),
  };
  return createTakeover(root, { heartbeat: session, watchHostForceDisconnect });
}

function ControlPanel({
  auth = authStore,
  regions = regionStore,
  user = profileStore,
  host = hostStore,
  session = heartbeatStore,
  overlays = overlaysStore,
  deadlines,
  lifecycle = null,
  quit,
  selection = defaultSelectionStore,
  alerts = alertsStore,
  publisher = obsPublisher,
  registry = lifecycleRegistry,
  hostViewer = defaultHostViewerSession,
  windowApi,
  startSessionBinding = defaultSessionBinding,
  startScheduleRunner = defaultScheduleRunner,
  startAlarmRunner,
}: ControlPanelProps) {
  const { i18n } = useTranslation();
  const [state] = useState(() => new ControlPanelState());

  // Derived on every render from the stores this component observes.
  const registryOwners = registry.ownedSessionLifecycles();
  const liveSessions: SessionPipeline[] =
    lifecycle && lifecycle.hasHostOwnership && !registryOwners.includes(lifecycle)
      ? [...registryOwners, lifecycle]
      : registryOwners;
  const hostsAnotherSession = (sessionId?: string) =>
    sessionId === undefined ? liveSessions.length > 0 : isAnotherSessionHosted(liveSessions, sessionId);
  const profileLoading =
    user.isLoading || host.bootstrapLoading || (user.profile === null && user.error === '');
  const checking = !auth.hasChecked || (auth.isAuthenticated && profileLoading);
  const gate = gateReason(user.profile ?? {}, host.venues.length, regions.environment);
  const selected = selection.selectedSession;
  const selectedLifecycle = selected ? (lifecycle ?? registry.getSessionLifecycle(selected.sessionId)) : null;
  const hostViewerMode = selected?.mode === 'host-viewer';
  const sessionRunning = selected
    ? hostViewerMode
      ? !hostViewer.disconnected
      : selectedLifecycle !== null &&
        selectedLifecycle.status.phase !== 'idle' &&
        selectedLifecycle.status.phase !== 'ended'
    : false;
  const shellVisible =
    auth.hasChecked && auth.isAuthenticated && !auth.sessionExpired && gate === 'ok' && !profileLoading;
  const frontendUrl = regions.currentRegion.frontendUrl ?? '';
  const userId = user.profile?.cognitoUsername ?? '';
  const availableLanguages = host.transcribeLanguages.map(({ code, name }) => ({ code, name }));

  const openSession = (sessionId: string, outcome: TakeoverOutcome | null = null) =>
    openSessionWith({ host, selection, state }, sessionId, outcome);

  // Long-running wiring reaches these through refs, so a re-render restarts nothing.
  const latest = useRef<LatestRoot>({ openSession, liveSessions, lifecycle, hostsAnotherSession });
  useEffect(() => {
    latest.current = { openSession, liveSessions, lifecycle, hostsAnotherSession };
  });

  // One for the root's life, so Cancel reaches the watch its start registered;
  // it reads the latest root through the ref.
  const rootTakeover = useRef<Takeover | null>(null);
  const takeover = () =>
    (rootTakeover.current ??= createRootTakeover(latest, state, session, () =>
      i18n.t('session.anotherSessionRunning'),
    ));

  // The viewer connection belongs to the signed-in host: it goes before the sign-in does.
  const signOutAndReset = async () => {
    // The viewer connection ends here at once; telling the service is not
    // waited for, so a stalled network cannot hold the sign-out.
    void hostViewer.leave();
    try {
      await auth.signOut();
    } catch {
      // The auth store has reset itself; the rest must follow all the same.
    }
    user.reset();
    host.reset();
    selection.reset();
  };

  // The host's profile and venues, at mount and at every sign-in.
  const mounting = useRef(true);
  const signedIn = auth.isAuthenticated;
  useEffect(() => {
    const first = mounting.current;
    mounting.current = false;
    if (!first && !signedIn) return;
    void user.fetchProfile();
    void host.fetchMyVenues();
  }, [signedIn, user, host]);

  // Settings… in the tray menu, whatever is shown; kept across sign-in.
  useEffect(() => onOpenSettingsRequested(() => state.setActiveView('settings')), [state]);

  // Leftover overlay windows of an earlier run, unless a session is already open.
  useEffect(() => {
    if (selection.selectedSession === null) void overlays.hydrate();
    // Only at mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The binding follows the selection for as long as the root is mounted.
  useEffect(() => {
    const orchestration = () => getVezororOrchestration();
    return startSessionBinding({
      selection: () => selection.selectedSession,
      bindHostSession,
      bindAudience,
      live: liveSessionStore,
      heartbeatRejected: () => session.isHeartbeatRejected,
      sessionActive: (sessionId) => sessionStatusOf(host, sessionId) === 'ACTIVE',
      onSessionActive: (sessionId) => void orchestration().sessionActivated(sessionId),
      lifecycleFor: (sessionId) => latest.current.lifecycle ?? registry.getSessionLifecycle(sessionId),
      teardownSession: (sessionId) => void orchestration().teardownSession(sessionId),
      sessionName: (sessionId) => sessionDisplayName(host, sessionId),
      joinUrl: (sessionId) =>
        buildJoinUrl(regions.currentRegion.frontendUrl, sessionId, regions.currentRegion.country),
      // Loaded on use: a static import would fold the QR module, which overlay
      // windows share, into the control panel's chunk.
      generateQr: async (text) => (await import('../vezorors/VezororQr')).generateQr(text),
      overlays: overlays as VezororsStore,
      host,
    });
  }, [startSessionBinding, selection, session, host, registry, regions, overlays]);

  const quitHandling = useControlPanelQuit({
    ...(quit ? { quit } : {}),
    lifecycle,
    registry: () => registry.ownedSessionLifecycles(),
  });

  const scope: UserScope | null = user.profile?.cognitoUsername
    ? {
        environment: regions.environment,
        region: regions.currentRegionCode,
        userId: user.profile.cognitoUsername,
      }
    : null;
  useScopedRunner(
    (current) =>
      startScheduleRunner(current, {
        host,
        alerts,
        isBusy: () => selection.selectedSession !== null || latest.current.liveSessions.length > 0,
        openSession: (sessionId) => latest.current.openSession(sessionId),
        translate: (key, options) => i18n.t(key, options ?? {}),
        ...(deadlines ? { deadlines } : {}),
      }),
    scope,
    i18n.language,
  );

  const deadline = useSessionDeadlines({
    ...(deadlines ? { deadlines } : {}),
    hostStore: host,
    heartbeatStore: session,
    profileStore: user,
    regionStore: regions,
    alertsStore: alerts,
    ownedLifecycles: () => latest.current.liveSessions,
    ...(startAlarmRunner ? { startRunner: startAlarmRunner } : {}),
  });

  // The viewer connection ends with its selection, however that goes (another
  // session opened, a reset), and with the sign-in (expiry, region change).
  // Back leaves on its own; a second leave finds nothing to do.
  useEffect(() => {
    const stopSelection = reaction(
      () => {
        const current = selection.selectedSession;
        return current?.mode === 'host-viewer' ? current.sessionId : null;
      },
      (viewing, previous) => {
        if (previous !== null && viewing !== previous && hostViewer.sessionId === previous)
          void hostViewer.leave();
      },
    );
    const stopSignIn = reaction(
      () => auth.isAuthenticated,
      (signedIn) => {
        if (!signedIn) void hostViewer.leave();
      },
    );
    return () => {
      stopSelection();
      stopSignIn();
    };
  }, [selection, auth, hostViewer]);

  // One for the root's life, so a join that still waits is remembered.
  const hostViewerJoin = useRef<((sessionId: string) => Promise<void>) | null>(null);
  const joinAsHostViewer = (sessionId: string) => {
    hostViewerJoin.current ??= createHostViewerJoin(
      {
        host,
        available: () => regions.capabilities.hostMonitorOutputs,
        hostsAnotherSession: (id) => latest.current.hostsAnotherSession(id),
        anotherSessionNotice: () => i18n.t('session.anotherSessionRunning'),
        setNotice: state.setNotice,
        selectedSession: () => selection.selectedSession,
        selectHostViewer: (record) => {
          selection.select(record);
          state.setTakeoverOutcome(null);
          state.setNotice(null);
          state.setTakeoverWaiting(false);
        },
      },
      hostViewer,
    );
    void hostViewerJoin.current(sessionId);
  };

  // A rejected host-viewer heartbeat ends the viewing: back to the sessions home.
  const hostViewerEnded = hostViewerMode && hostViewer.disconnected ? selected.sessionId : null;
  useEffect(() => {
    if (hostViewerEnded !== null) selection.clear(hostViewerEnded);
  }, [hostViewerEnded, selection]);

  const backToSessions = () => state.setActiveView('sessions');

  // Stable per session: the workspace restarts its return-after-end timer
  // whenever it is handed a new one, and the root re-renders often.
  const selectedId = selected?.sessionId ?? null;
  const backFromWorkspace = useCallback(() => {
    if (selectedId === null) return;
    void getVezororOrchestration().teardownSession(selectedId);
    selection.clear(selectedId);
    state.setTakeoverOutcome(null);
  }, [selectedId, selection, state]);

  // The host knows a session by its name; the id stands in while the list lacks it.
  const displacedSessionName = (sessionId: string) => sessionDisplayName(host, sessionId);

  const sessionsContent = () => {
    if (selected && hostViewerMode)
      return (
        <HostViewerWorkspace
          key={selected.sessionId}
          host={host}
          sessionId={selected.sessionId}
          availableLanguages={availableLanguages}
          onBack={() => {
            void hostViewer.leave();
            selection.clear(selected.sessionId);
          }}
        />
      );
    if (selected && selectedLifecycle)
      return (
        <SessionWorkspace
          key={selected.sessionId}
          host={host}
          session={session}
          sessionId={selected.sessionId}
          takeoverOutcome={state.takeoverOutcome}
          lifecycle={selectedLifecycle}
          claimAutoResume={state.claimAutoResume}
          availableLanguages={availableLanguages}
          {...(deadlines ? { deadlines } : {})}
          onBack={backFromWorkspace}
        />
      );
    return (
      <div className="sessions-workspace" data-testid="sessions-workspace">
        {state.notice !== null ? (
          <p className="sessions-workspace-notice" role="status">
            {state.notice}
          </p>
        ) : null}
        <HostedSessionList
          host={host}
          {...(user.profile?.name ? { welcomeName: user.profile.name } : {})}
          onOpen={(sessionId) => openSession(sessionId)}
          onTakeOver={(sessionId) => void takeover().startTakeover(sessionId)}
          onJoinAsHostViewer={joinAsHostViewer}
          hostViewerAvailable={regions.capabilities.hostMonitorOutputs}
          onCreateSession={() => state.setCreateDialogOpen(true)}
          {...(session.isDisplaced && session.displacedSessionId
            ? { displacedSessionName: displacedSessionName(session.displacedSessionId) }
            : {})}
          onTakeBack={() => {
            if (session.displacedSessionId) void takeover().startTakeover(session.displacedSessionId);
          }}
        />
        <CreateSessionDialog
          host={host}
          open={state.createDialogOpen}
          onClose={() => state.setCreateDialogOpen(false)}
          hostsAnotherSession={() => latest.current.hostsAnotherSession()}
          onCreated={(created) => {
            state.setCreateDialogOpen(false);
            openSession(created.sessionId);
          }}
        />
      </div>
    );
  };

  const content = () => {
    switch (state.activeView) {
      case 'settings':
        return <SettingsView onBack={backToSessions} />;
      case 'schedules':
        return (
          <SchedulesView
            host={host}
            environment={regions.environment}
            region={regions.currentRegionCode}
            userId={userId}
            hostsAnotherSession={() => latest.current.hostsAnotherSession()}
            onBack={backToSessions}
            onCreated={(created) => {
              backToSessions();
              openSession(created.sessionId);
            }}
          />
        );
      case 'reports':
        return <ReportsView host={host} frontendUrl={frontendUrl} onBack={backToSessions} />;
      default:
        return <div className="control-panel-content">{sessionsContent()}</div>;
    }
  };

  return (
    <div className="control-panel">
      {quitHandling.open ? (
        <QuitDialog
          liveSessionCount={quitHandling.liveSessionCount}
          onMinimizeToTray={quitHandling.minimizeToTray}
          onExitHostingAndQuit={quitHandling.exitHostingAndQuit}
          onEndSessionsAndQuit={quitHandling.endSessionsAndQuit}
          onCancel={quitHandling.cancel}
        />
      ) : null}
      {deadline.warning ? (
        <DeadlineWarningDialog
          deadline={deadline.warning}
          onExtend={deadline.extend}
          onDismiss={deadline.dismiss}
        />
      ) : null}
      {state.takeoverWaiting && selected === null ? (
        <TakeoverWaitDialog
          {...(state.waitSeconds !== undefined ? { waitSeconds: state.waitSeconds } : {})}
          onCancel={() => takeover().cancelTakeover()}
        />
      ) : null}
      {shellVisible ? (
        <AppShell
          activeView={state.activeView}
          onViewChange={state.setActiveView}
          environment={regions.environment}
          obsServerUrl={publisher.localUrl || DEFAULT_OBS_SERVER_URL}
          alertsCount={alerts.count}
          messages={alerts.items}
          onDismissMessage={alerts.dismiss}
          sessionStatus={selected ? { name: selected.sessionName, live: sessionRunning } : null}
          onOpenSession={backToSessions}
          {...(windowApi ? { windowApi } : {})}
        >
          {content()}
        </AppShell>
      ) : (
        <FullScreenArea
          auth={auth}
          regions={regions}
          checking={checking}
          reason={gate}
          frontendUrl={frontendUrl}
          onSignOut={signOutAndReset}
          {...(windowApi ? { windowApi } : {})}
        />
      )}
    </div>
  );
}

export default observer(ControlPanel);
